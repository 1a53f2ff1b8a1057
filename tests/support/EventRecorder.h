#pragma once
// An event sink that keeps every event a module sends, from any thread, for tests that attach a
// module directly.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Framework/UiModule.h"
#include "Platform/Value.h"

namespace nelm::test {

struct RecordedEvent {
  std::string name;
  std::optional<Value> body;
  EventDelivery delivery = EventDelivery::prompt;  // how it was sent
};

class EventRecorder : public EventSink {
 public:
  void sendEvent(const std::string& module, const std::string& name, const std::optional<Value>& body) override;
  void sendSteadyEvent(const std::string& module, const std::string& name, const std::optional<Value>& body,
                       EventDelivery delivery) override;

  std::vector<RecordedEvent> events() const;
  // The events named `name`, in order.
  std::vector<RecordedEvent> named(const std::string& name) const;
  size_t count(const std::string& name) const { return named(name).size(); }
  // Waits until `done(events)` holds; returns whether it did within `timeout`.
  bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until `count` events named `name` have arrived; gives them (fewer after the time-out).
  std::vector<RecordedEvent> waitFor(const std::string& name, size_t count = 1,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until at least `n` events named `name` have arrived.
  bool waitForCount(const std::string& name, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void record(RecordedEvent event);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace nelm::test
