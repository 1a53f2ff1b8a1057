#include "Platform/UserEnvironment.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "Platform/RenderNode.h"

extern char** environ;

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
      // WebKit's own allocator keeps a thread in each process that wakes ten times a second to
      // hand memory back for as long as the page allocates at all, which a playing track's
      // position events make it do: with the C library's allocator (which this process trims
      // itself) neither process wakes for it.
      {"Malloc", "1"},
      // The script engine marks its garbage with one thread per core, each woken at every
      // collection; the page's heap is a few megabytes, which one thread marks as fast.
      {"JSC_numberOfGCMarkers", "1"},
  };
  std::vector<std::string> set;
  for (const Setting& setting : settings) {
    if (g_getenv(setting.name)) continue;
    g_setenv(setting.name, setting.value.c_str(), TRUE);
    set.emplace_back(setting.name);
  }
  return set;
}

// The names, written once by the first ownVariables() call; `published` says they are there, so
// that childEnvironment() can read them without ever setting them.
struct OwnNames {
  std::once_flag once;
  std::vector<std::string> names;
  std::atomic<bool> published{false};
};

OwnNames& ownNames() {
  static OwnNames own;
  return own;
}

bool isOwn(std::string_view entry, const std::vector<std::string>& names) {
  std::string_view name = entry.substr(0, entry.find('='));
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::vector<std::string>& ownVariables() {
  OwnNames& own = ownNames();
  std::call_once(own.once, [&] {
    own.names = setUnlessUserSet();
    own.published.store(true, std::memory_order_release);
  });
  return own.names;
}

std::vector<std::string> childEnvironment() {
  OwnNames& own = ownNames();
  const bool published = own.published.load(std::memory_order_acquire);
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!published || !isOwn(*entry, own.names)) entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace nelm::processEnvironment
