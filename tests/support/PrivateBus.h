#pragma once
// A private D-Bus session bus for one test: its own dbus-daemon, so that tests running in
// parallel never compete for a well-known name. It offers only what the test starts on it: its
// configuration (tests/support/session-bus.conf) starts no service on demand. Stopped (and
// reaped) when the object goes.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "Platform/ChildProcess.h"

namespace nelm::test {

class PrivateBus {
 public:
  // Starts the daemon and waits (up to 20 s) until it has printed its address; aborts the test
  // program when it cannot start.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address to put into DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  std::shared_ptr<ChildProcess> daemon_;
  std::string address_;
};

// The configuration of every bus the tests run (tools/test-world.sh starts the shared one with it).
std::string sessionBusConfiguration();

// A new connection of the calling test to the message bus at `address`; null, with `error` set,
// when it cannot be made. The caller owns it.
GDBusConnection* connectToBus(const std::string& address, GError** error);

}  // namespace nelm::test
