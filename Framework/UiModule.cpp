/*
 * Gates an EventModule's events. emitEvent copies the observer, the listener state, the name check
 * and the weak sink under mutex_. It then calls the observer and the sink with the lock released,
 * as addListener and removeListener do with their hooks. Until attach has run, eventNames_ is
 * empty, so every event is dropped.
 */
#include "Framework/UiModule.h"

#include <algorithm>

namespace nelm {

void EventModule::emitEvent(const std::string& name, std::optional<Value> body, EventDelivery delivery) {
  std::shared_ptr<EventSink> sink;
  std::string moduleName;
  std::function<void(const std::string&)> observer;
  bool listened = false;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    if (emitObserver_) observer = emitObserver_;
    listened = listeners_ != 0;
    // The name search and the sink lock happen only while someone listens, so an unheard event
    // costs one lock.
    if (listened) {
      known = std::find(eventNames_.begin(), eventNames_.end(), name) != eventNames_.end();
      sink = sink_.lock();
      moduleName = moduleName_;
    }
  }
  if (observer) observer(name);
  if (!listened || !sink || !known) return;
  if (delivery != EventDelivery::prompt) {
    sink->sendSteadyEvent(moduleName, name, body, delivery);
  } else {
    sink->sendEvent(moduleName, name, body);
  }
}

void EventModule::setEmitObserverForTesting(std::function<void(const std::string& name)> observer) {
  std::lock_guard lock(mutex_);
  emitObserver_ = std::move(observer);
}

bool EventModule::isAttachedToUi() const {
  std::lock_guard lock(mutex_);
  return !sink_.expired();
}

int EventModule::listenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void EventModule::addListener() {
  bool first;
  {
    std::lock_guard lock(mutex_);
    // Post-increment compares the old count: going from 0 to 1 sets first, so only that
    // registration runs the hook.
    first = listeners_++ == 0;
  }
  if (first) firstListenerAdded();
}

void EventModule::removeListener() {
  bool last;
  {
    std::lock_guard lock(mutex_);
    if (listeners_ == 0) return;  // an unbalanced removal changes nothing
    last = --listeners_ == 0;
  }
  if (last) lastListenerRemoved();
}

void EventModule::attach(const std::string& moduleName, std::weak_ptr<EventSink> sink) {
  // The virtual eventNames() is called before mutex_ is taken.
  std::vector<std::string> names = eventNames();
  std::lock_guard lock(mutex_);
  eventNames_ = std::move(names);
  moduleName_ = moduleName;
  sink_ = std::move(sink);
}

void EventModule::detach() {
  std::lock_guard lock(mutex_);
  sink_.reset();
}

}  // namespace nelm
