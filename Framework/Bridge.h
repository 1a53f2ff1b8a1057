#pragma once
// The bridge between the script side and the native modules, independent of any UI toolkit:
// nelm-host speaks it over JSON lines, the script runtime over the web view.
//
// It creates module instances on demand (on the main thread for modules that ask for it), gives
// each module its own serial method queue, converts and checks arguments against the module's
// export table, settles promises through the delegate and forwards events to it.

#include <atomic>
#include <cstdint>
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
  // A steady event (see EventDelivery); a delegate that does not batch takes it as any other.
  virtual void steadyEventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) {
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

  // Creates every registered module now.
  void loadAllModules();

  // Checks the call and queues it on the module's method queue; returns at once.
  // Returns an error text when the call cannot be delivered (unknown module or method, or wrong
  // arguments for a method without a promise); for a promise method with wrong arguments the
  // promise is rejected with code "invalid_arguments" and nothing is returned. A refused call
  // never reaches the module.
  std::optional<std::string> call(std::uint64_t callId, const std::string& module, const std::string& method,
                                  const Value& args);

  // One listener more or fewer for all events of `module`; delivered on its method queue.
  // Returns an error text for an unknown module or one that sends no events.
  std::optional<std::string> addListener(const std::string& module);
  std::optional<std::string> removeListener(const std::string& module);

  // Promises handed out and not yet settled.
  int pendingPromises() const { return pending_->load(); }
  // Waits until every method queue has run what was queued before this call.
  void flushMethodQueues();

  // The instance of `module`, created when needed; null for an unknown module.
  std::shared_ptr<UiModule> instance(const std::string& module);

 private:
  struct Loaded {
    const ModuleClass* moduleClass = nullptr;
    std::shared_ptr<UiModule> module;
    std::unique_ptr<SerialQueue> methodQueue;
  };
  class Sink;

  Loaded* load(const std::string& module);
  // Converts `args` for `signature`; the empty text on success. A number argument is any JSON
  // number or a non-finite one written as {"$number": "NaN" | "Infinity" | "-Infinity"}.
  static std::string convertArguments(const ModuleClass& moduleClass, const MethodSignature& signature,
                                      const Value& args, ArgList& converted);

  std::shared_ptr<Sink> sink_;
  std::mutex mutex_;
  std::map<std::string, Loaded> loaded_;
  std::mutex createMutex_;  // one instance per module even when two threads ask at once
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace nelm
