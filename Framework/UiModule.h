#pragma once
// Native modules the script side reaches by class name.
//
// A UiModule's exported methods (see ModuleExportTable.h) are delivered one at a time on the
// module's own serial method queue, never on the main thread. An EventModule also sends events;
// the framework counts the script side's listeners and drops events while nobody listens.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace nelm {

class UiModule : public std::enable_shared_from_this<UiModule> {
 public:
  virtual ~UiModule() = default;

  // Runs once right after construction, on the thread that created the module (the main thread
  // for a module that needs main-thread set-up), before the framework hands the module out.
  // Unlike the constructor, it may take weak_from_this() for callbacks that outlive the call.
  virtual void didCreate() {}
};

// How soon an event must reach the script side once sent. Every event is delivered, in the order
// sent; a steady event (one of a regular stream, such as a position report several times a
// second) may wait a little to go out together with the ones after it, while a prompt event goes
// out on the next main-loop turn and takes everything sent before it along. A lively event is a
// steady one that is drawn as it moves (a level meter): while the page is shown it waits less.
enum class EventDelivery { prompt, steady, lively };

// Where an attached event module's events go (the bridge). Called on the emitting thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void sendEvent(const std::string& module, const std::string& name, const std::optional<Value>& body) = 0;
  // A steady or lively event (see EventDelivery); a sink that does not batch sends it as any other.
  virtual void sendSteadyEvent(const std::string& module, const std::string& name, const std::optional<Value>& body,
                               EventDelivery /*delivery*/) {
    sendEvent(module, name, body);
  }
};

class EventModule : public UiModule {
 public:
  // The names of the events the module sends, in its own order.
  virtual std::vector<std::string> eventNames() const = 0;

  // Sends `name` with `body` (none for an event without one) from the calling thread. Dropped
  // while no listener is registered, while the module is not attached, or for a name not in
  // eventNames(). Never blocks on the script side. `delivery`: see EventDelivery.
  void emitEvent(const std::string& name, std::optional<Value> body = std::nullopt,
                 EventDelivery delivery = EventDelivery::prompt);
  // True while the module is attached to a running UI runtime.
  bool isAttachedToUi() const;
  int listenerCount() const;

  // Framework side, called on the module's method queue (the thread on which listener
  // registrations are delivered): one listener more or less. The hooks below run on that thread,
  // on 0→1 and on 1→0.
  void addListener();
  void removeListener();
  // Framework side: attaches the module to a runtime under `moduleName` (taking eventNames()
  // once, so sending an event allocates nothing for the check), or detaches it.
  void attach(const std::string& moduleName, std::weak_ptr<EventSink> sink);
  void detach();
  // Test seam: while set, told of every emitEvent call (on the emitting thread) before the
  // framework decides whether to drop it, so a test sees what a module tries to send. Any thread.
  void setEmitObserverForTesting(std::function<void(const std::string& name)> observer);

 protected:
  virtual void firstListenerAdded() {}
  virtual void lastListenerRemoved() {}

 private:
  mutable std::mutex mutex_;
  std::string moduleName_;
  std::weak_ptr<EventSink> sink_;
  std::vector<std::string> eventNames_;  // eventNames(), taken once when attached
  int listeners_ = 0;
  std::function<void(const std::string&)> emitObserver_;
};

}  // namespace nelm
