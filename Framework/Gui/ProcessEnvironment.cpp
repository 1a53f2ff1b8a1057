#include "Framework/Gui/ProcessEnvironment.h"

#include <gdk/gdk.h>

#include "Platform/RenderNode.h"

namespace nelm::processEnvironment {

namespace {

// A render-node path that names no device. WebKit ignores an empty value and would then set up
// EGL only to find out there is no device; with a path, the web process matches it against the
// machine's DRM devices, finds none and goes on without a main device.
constexpr const char* kNoRenderNode = "/dev/dri/none";

std::vector<std::string> setUnlessUserSet() {
  struct Setting {
    const char* name;
    std::string value;
  };
  const Setting settings[] = {
      // The page is drawn without hardware acceleration, so WebKit's DMA-BUF renderer buys
      // nothing here, and with it on, creating the first web view sets up EGL (on a machine
      // without a GPU, loading llvmpipe and LLVM) before the web process can even be launched.
      // The shared-memory path draws the same pixels.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // GDK probes GLX when it opens the X display, which loads the GL driver (and LLVM) into
      // this process; nothing here draws with GL.
      {"GDK_GL", "disable"},
      // WebKit asks EGL which render node to hand the web process when it launches the first
      // one; named here, this process never loads EGL. The lowest-numbered node is what EGL
      // names on a machine with one GPU.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", lowestRenderNode().value_or(kNoRenderNode)},
  };
  std::vector<std::string> set;
  for (const Setting& setting : settings) {
    if (g_getenv(setting.name)) continue;
    g_setenv(setting.name, setting.value.c_str(), TRUE);
    set.emplace_back(setting.name);
  }
  return set;
}

}  // namespace

const std::vector<std::string>& ownVariables() {
  static const std::vector<std::string> names = setUnlessUserSet();
  return names;
}

GObjectRef<GAppLaunchContext> launchContextForApps() {
  GdkDisplay* display = gdk_display_get_default();
  GObjectRef<GAppLaunchContext> context(display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                                : g_app_launch_context_new());
  for (const std::string& name : ownVariables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

}  // namespace nelm::processEnvironment
