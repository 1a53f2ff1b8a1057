#pragma once
// A private D-Bus session bus for one test (tests/support/PrivateBus), so that well-known names
// (the application's single-instance name, the status-notifier watcher) never clash between
// tests running in parallel, with the test's own connection to it.

#include <gio/gio.h>

#include <string>

#include "Platform/GObjectRef.h"
#include "tests/support/PrivateBus.h"

namespace nelm::test {

class PrivateSessionBus {
 public:
  // Closes the test's connection before the daemon stops.
  ~PrivateSessionBus();

  const std::string& address() const { return bus_.address(); }
  // The test's own connection to the bus (made on first use; main context of the caller).
  GDBusConnection* connection();

 private:
  PrivateBus bus_;
  GObjectRef<GDBusConnection> connection_;
};

}  // namespace nelm::test
