#pragma once
// Starts a test server (dbus-daemon, Xvfb) that prints one line on standard output once it is
// ready for clients (its address or display number).

#include <gio/gio.h>

#include <string>
#include <vector>

#include "Platform/GObjectRef.h"

namespace nelm::test {

struct ReadyLineServer {
  GObjectRef<GSubprocess> process;
  std::string readyLine;  // empty when the server did not start or printed nothing
};

// Runs `argv` (searched on PATH) with its standard error silenced and waits for its first line;
// fails the test when it cannot.
ReadyLineServer startReadyLineServer(const std::vector<const char*>& argv);

}  // namespace nelm::test
