/*
 * Builds the context apps are launched with: the display's own where there is one, otherwise a
 * plain one, with every variable from ownVariables() unset.
 */
#include "Framework/Gui/ProcessEnvironment.h"

#include <gdk/gdk.h>

namespace nelm::processEnvironment {

GObjectRef<GAppLaunchContext> launchContextForApps() {
  GdkDisplay* display = gdk_display_get_default();
  GObjectRef<GAppLaunchContext> context(display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                                : g_app_launch_context_new());
  for (const std::string& name : ownVariables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

}  // namespace nelm::processEnvironment
