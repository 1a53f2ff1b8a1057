#pragma once
// A private D-Bus session bus for one test: its own dbus-daemon, so that well-known names (the
// application's single-instance name, the status-notifier watcher) never clash between tests
// running in parallel.

#include <gio/gio.h>

#include <string>

#include "Framework/Gui/GObjectRef.h"

namespace nelm::test {

class PrivateSessionBus {
 public:
  // Starts dbus-daemon and waits for its address; fails the test when it cannot.
  PrivateSessionBus();
  // Closes the test's connection and stops the daemon.
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  // The test's own connection to the bus (made on first use; main context of the caller).
  GDBusConnection* connection();

 private:
  GObjectRef<GSubprocess> daemon_;
  GObjectRef<GDBusConnection> connection_;
  std::string address_;
};

}  // namespace nelm::test
