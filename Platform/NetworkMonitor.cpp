#include "Platform/NetworkMonitor.h"

#include <gio/gio.h>

#include <mutex>

#include "Platform/Dispatch.h"

namespace nelm {

namespace {

// Shared between the monitor object and GIO's signal connection, so a report that races with
// the monitor's release finds either a handler or nothing.
struct Connection {
  std::mutex mutex;
  NetworkMonitor::Handler handler;
  gulong signalId = 0;

  void report(bool usable) {
    NetworkMonitor::Handler copy;
    {
      std::lock_guard lock(mutex);
      copy = handler;
    }
    if (copy) copy(usable);
  }
};

void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
  static_cast<std::shared_ptr<Connection>*>(data)->get()->report(available != FALSE);
}

void releaseConnection(gpointer data, GClosure*) {
  std::unique_ptr<std::shared_ptr<Connection>>{static_cast<std::shared_ptr<Connection>*>(data)};
}

class GioNetworkMonitor final : public NetworkMonitor {
 public:
  ~GioNetworkMonitor() override {
    {
      std::lock_guard lock(connection_->mutex);
      connection_->handler = nullptr;
    }
    // The signal is connected on the main queue; disconnect there too.
    MainQueue::async([connection = connection_] {
      if (connection->signalId != 0) g_signal_handler_disconnect(g_network_monitor_get_default(), connection->signalId);
    });
  }

  void start(Handler handler) override {
    {
      std::lock_guard lock(connection_->mutex);
      connection_->handler = std::move(handler);
    }
    // GIO emits the monitor's signals in the main context it was first used from; use it there.
    MainQueue::async([connection = connection_] {
      GNetworkMonitor* monitor = g_network_monitor_get_default();  // owned by GIO
      auto box = std::make_unique<std::shared_ptr<Connection>>(connection);
      connection->signalId = g_signal_connect_data(monitor, "network-changed", G_CALLBACK(onNetworkChanged),
                                                   box.release(), releaseConnection, GConnectFlags(0));
      connection->report(g_network_monitor_get_network_available(monitor) != FALSE);
    });
  }

 private:
  std::shared_ptr<Connection> connection_ = std::make_shared<Connection>();
};

}  // namespace

std::unique_ptr<NetworkMonitor> makeSystemNetworkMonitor() { return std::make_unique<GioNetworkMonitor>(); }

}  // namespace nelm
