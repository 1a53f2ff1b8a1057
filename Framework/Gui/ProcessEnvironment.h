#pragma once
// The launch context that keeps this process's own rendering variables (see
// Platform/UserEnvironment.h) from the desktop apps it starts for the user, which must draw as
// they would without us.

#include <gio/gio.h>

#include "Platform/GObjectRef.h"
#include "Platform/UserEnvironment.h"

namespace nelm::processEnvironment {

// A launch context for a desktop app started for the user (the web browser): the default
// display's, with ownVariables() taken out of the environment the app gets. Main thread, after
// gtk_init; without a display, a plain context with the same variables taken out.
GObjectRef<GAppLaunchContext> launchContextForApps();

}  // namespace nelm::processEnvironment
