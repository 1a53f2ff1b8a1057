/*
 * Starts a dbus-daemon child with the tests' configuration and learns the bus address from the
 * first line the daemon prints on standard output. On destruction it stops the daemon and reaps
 * it. connectToBus opens a client connection to such an address. The constructor blocks on a
 * semaphore that the output handler or the termination handler signals, then reads the collected
 * text under the same mutex the handler uses.
 */
#include "tests/support/PrivateBus.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Platform/Dispatch.h"

namespace nelm::test {

std::string sessionBusConfiguration() { return NELM_TEST_SOURCE_DIR "/tests/support/session-bus.conf"; }

PrivateBus::PrivateBus() {
  auto printed = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  auto ready = std::make_shared<Semaphore>();
  // The tests' own configuration: a session bus that starts no service on demand, whatever the
  // machine has installed.
  daemon_ = ChildProcess::create("/usr/bin/dbus-daemon", {"--config-file=" + sessionBusConfiguration(), "--nofork",
                                                          "--print-address=1"});
  daemon_->setOutputHandler([printed, mutex, ready](std::string_view chunk) {
    std::lock_guard lock(*mutex);
    bool hadLine = printed->find('\n') != std::string::npos;
    printed->append(chunk);
    // Signals only when the first line break arrives, not for any later chunk.
    if (!hadLine && printed->find('\n') != std::string::npos) ready->signal();
  });
  // A daemon that exits before printing also ends the wait, so the check below aborts at once
  // instead of after 20 s.
  daemon_->setTerminationHandler([ready](const ProcessEnd&) { ready->signal(); });
  if (auto error = daemon_->launch()) {
    std::fprintf(stderr, "cannot start dbus-daemon: %s\n", error->description.c_str());
    std::abort();
  }
  ready->waitFor(std::chrono::seconds(20));
  std::lock_guard lock(*mutex);
  auto newline = printed->find('\n');
  if (newline == std::string::npos) {
    std::fprintf(stderr, "dbus-daemon printed no address\n");
    std::abort();
  }
  address_ = printed->substr(0, newline);
}

PrivateBus::~PrivateBus() {
  daemon_->terminate();
  daemon_->waitUntilExit();
}

GDBusConnection* connectToBus(const std::string& address, GError** error) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

}  // namespace nelm::test
