#pragma once
// The environment variables this process sets for itself before GDK and WebKit start (how the
// page is drawn: without GL in this process), and the launch context that keeps them from the
// desktop apps it starts for the user, which must draw as they would without us.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "Platform/GObjectRef.h"

namespace nelm::processEnvironment {

// The names of the variables this process set for itself: each is set only when the user has
// not set it, so a name the user set is not listed. The first call sets them (it blocks while
// it lists /dev/dri) and must come before gtk_init and before any other thread starts, since
// setenv is not safe beside other threads; every later call returns the same names at once.
// Any thread after the first call.
const std::vector<std::string>& ownVariables();

// A launch context for a desktop app started for the user (the web browser): the default
// display's, with ownVariables() taken out of the environment the app gets. Main thread, after
// gtk_init; without a display, a plain context with the same variables taken out.
GObjectRef<GAppLaunchContext> launchContextForApps();

}  // namespace nelm::processEnvironment
