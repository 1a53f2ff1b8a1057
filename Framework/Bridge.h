#pragma once
// The bridge between the script side and the native modules, independent of any UI toolkit:
// nelm-host speaks it over JSON lines, the script runtime over the web view.
//
// It creates module instances on demand, gives each module its own serial method queue, converts
// and checks arguments against the module's export table, settles promises through the delegate
// and forwards events to it. A module that needs main-thread set-up is created on the main thread
// before the first call to it returns; every other module is created by the first block of its
// method queue, so the caller (often the main thread) never waits for it — creating `Player`
// loads the engine library, a second or more on a cold start — and the calls and listener
// changes queued behind the creation reach the module in order once it exists.

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Framework/ModuleExportTable.h"
#include "Framework/Promise.h"
#include "Framework/UiModule.h"
#include "Platform/Value.h"
#include "Platform/Dispatch.h"

namespace nelm {

// Receives what comes back from the modules. Every function may be called on any thread.
class BridgeDelegate {
 public:
  virtual ~BridgeDelegate() = default;
  virtual void promiseSettled(std::uint64_t callId, const Settlement& settlement) = 0;
  // A method without a promise has returned.
  virtual void methodReturned(std::uint64_t callId) = 0;
  virtual void eventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) = 0;
  // A steady or lively event (see EventDelivery); a delegate that does not batch takes it as any
  // other.
  virtual void steadyEventSent(const std::string& module, const std::string& name, const std::optional<Value>& body,
                               EventDelivery /*delivery*/ = EventDelivery::steady) {
    eventSent(module, name, body);
  }
};

class Bridge {
 public:
  // `delegate` must outlive the bridge. Construct on the main thread or while the main context
  // runs, so that main-thread modules can be created.
  explicit Bridge(BridgeDelegate& delegate);
  // Joins every method queue after the calls already queued have run; events and settlements
  // that arrive later are dropped.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts creating every registered module: those that need main-thread set-up are made before
  // this returns (on the main thread, waiting for it when called elsewhere), the others on their
  // method queues. Any thread.
  void loadAllModules();

  // Checks the call and queues it on the module's method queue; returns at once (a first call to a
  // module that needs main-thread set-up waits for its creation on the main thread). Any thread.
  // Returns an error text when the call cannot be delivered (unknown module or method, or wrong
  // arguments for a method without a promise); for a promise method with wrong arguments the
  // promise is rejected with code "invalid_arguments" and nothing is returned. A refused call
  // never reaches the module.
  std::optional<std::string> call(std::uint64_t callId, const std::string& module, const std::string& method,
                                  const Value& args);

  // One listener more or fewer for all events of `module`; delivered on its method queue, after
  // the module's creation and the calls queued before. Any thread; returns at once.
  // Returns an error text for an unknown module or one that sends no events.
  std::optional<std::string> addListener(const std::string& module);
  std::optional<std::string> removeListener(const std::string& module);

  // Promises handed out and not yet settled.
  int pendingPromises() const { return pending_->load(); }
  // Waits until every method queue has run what was queued before this call.
  void flushMethodQueues();

  // The instance of `module`, created when needed; null for an unknown module. Blocks until the
  // module exists, which for a module created on its method queue means until that queue has run
  // what was queued before the creation (nothing: creation comes first) and the creation itself.
  // For tests and benchmarks: the bridge's own callers never need the object. Must not be called
  // on the module's own method queue.
  std::shared_ptr<UiModule> instance(const std::string& module);

 private:
  struct Loaded {
    const ModuleClass* moduleClass = nullptr;
    // Ready once the module exists; a block on the method queue finds it ready, since the
    // creation is the queue's first block (or done before the queue started).
    std::shared_future<std::shared_ptr<UiModule>> module;
    std::unique_ptr<SerialQueue> methodQueue;
  };
  class Sink;

  // The module's entry, creating it (or queueing its creation) on first use; null for an unknown
  // module.
  Loaded* load(const std::string& module);
  // Queues one listener change for an event module.
  std::optional<std::string> changeListeners(const std::string& module, void (EventModule::*change)());
  // Creates an instance of `moduleClass` on the calling thread and attaches it to the sink.
  std::shared_ptr<UiModule> createAttached(const ModuleClass& moduleClass);
  // Converts `args` for `signature`; the empty text on success. A number argument is any JSON
  // number or a non-finite one written as {"$number": "NaN" | "Infinity" | "-Infinity"}.
  static std::string convertArguments(const ModuleClass& moduleClass, const MethodSignature& signature,
                                      const Value& args, ArgList& converted);

  std::shared_ptr<Sink> sink_;
  std::mutex mutex_;
  std::map<std::string, Loaded> loaded_;
  std::mutex createMutex_;  // one main-thread module instance even when two threads ask at once
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace nelm
