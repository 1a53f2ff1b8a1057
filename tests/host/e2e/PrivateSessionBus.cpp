/*
 * Keeps a private bus and a lazily made test connection. The destructor closes that connection
 * explicitly, before the `bus_` member is destroyed.
 */
#include "PrivateSessionBus.h"

#include <gtest/gtest.h>

namespace nelm::test {

PrivateSessionBus::~PrivateSessionBus() {
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

GDBusConnection* PrivateSessionBus::connection() {
  // A failed connect leaves it null, so the next call tries and reports again.
  if (!connection_) {
    GError* error = nullptr;
    connection_ = GObjectRef<GDBusConnection>(connectToBus(address(), &error));
    if (!connection_) {
      ADD_FAILURE() << "cannot connect to the private bus: " << (error ? error->message : "?");
      g_clear_error(&error);
    }
  }
  return connection_.get();
}

}  // namespace nelm::test
