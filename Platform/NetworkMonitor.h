#pragma once
// Reports whether the network path is usable (the platform path-monitor stand-in).
//
// `start` hands the monitor a handler; the monitor calls it once soon after starting with the
// current state and again on every change. The system monitor is GIO's GNetworkMonitor: it sends
// no "network-changed" at start, so the first report is made from its current
// `network-available` value. Its reports arrive on the main queue.

#include <functional>
#include <memory>

namespace nelm {

class NetworkMonitor {
 public:
  using Handler = std::function<void(bool usable)>;
  virtual ~NetworkMonitor() = default;
  // Starts monitoring; returns at once. Call at most once. The handler runs where the monitor
  // delivers its reports (the main queue for the system monitor), never inside `start`.
  virtual void start(Handler handler) = 0;
};

// The system's monitor, over GNetworkMonitor. Reports run on the main queue, which must run.
std::unique_ptr<NetworkMonitor> makeSystemNetworkMonitor();

}  // namespace nelm
