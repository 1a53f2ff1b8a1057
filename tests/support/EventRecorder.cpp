/*
 * Both EventSink entry points go through record, which appends under the mutex and wakes every
 * waiter; plain sends are stored as EventDelivery::prompt, and the module argument is dropped.
 * Readers get copies taken under the lock, while the waits test their condition against the live
 * list with the lock held.
 */
#include "tests/support/EventRecorder.h"

namespace nelm::test {

void EventRecorder::sendEvent(const std::string& /*module*/, const std::string& name,
                              const std::optional<Value>& body) {
  record({name, body, EventDelivery::prompt});
}

void EventRecorder::sendSteadyEvent(const std::string& /*module*/, const std::string& name,
                                    const std::optional<Value>& body, EventDelivery delivery) {
  record({name, body, delivery});
}

void EventRecorder::record(RecordedEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notifies after the lock is released, so a woken waiter can take the mutex at once; wait_for
  // checks the condition again under the lock, so no arrival is missed.
  changed_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> EventRecorder::named(const std::string& name) const {
  std::vector<RecordedEvent> out;
  for (auto& event : events()) {
    if (event.name == name) out.push_back(event);
  }
  return out;
}

bool EventRecorder::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::vector<RecordedEvent> EventRecorder::waitFor(const std::string& name, size_t count,
                                                 std::chrono::milliseconds timeout) {
  waitForCount(name, count, timeout);
  return named(name);
}

bool EventRecorder::waitForCount(const std::string& name, size_t n, std::chrono::milliseconds timeout) {
  return waitFor(
      [&](const std::vector<RecordedEvent>& events) {
        size_t seen = 0;
        // Adds each match as a bool (0 or 1), so three events with that name and n = 2 end the
        // wait.
        for (auto& event : events) seen += event.name == name;
        return seen >= n;
      },
      timeout);
}

}  // namespace nelm::test
