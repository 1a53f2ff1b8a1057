#include "PrivateSessionBus.h"

#include <gtest/gtest.h>

#include "ReadyLineServer.h"

namespace nelm::test {

PrivateSessionBus::PrivateSessionBus() {
  auto server = startReadyLineServer({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  daemon_ = std::move(server.process);
  address_ = std::move(server.readyLine);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  if (daemon_) {
    g_subprocess_force_exit(daemon_.get());
    g_subprocess_wait(daemon_.get(), nullptr, nullptr);
  }
}

GDBusConnection* PrivateSessionBus::connection() {
  if (!connection_ && !address_.empty()) {
    GError* error = nullptr;
    connection_ = GObjectRef<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!connection_) {
      ADD_FAILURE() << "cannot connect to the private bus: " << (error ? error->message : "?");
      g_clear_error(&error);
    }
  }
  return connection_.get();
}

}  // namespace nelm::test
