/*
 * Routes calls from the script side to native module instances and carries their results and
 * events back to a BridgeDelegate. Each module has one entry in loaded_: its class, a shared
 * future for its instance, and its own serial queue. load makes that entry once. It either queues
 * the instance's creation as the queue's first block, or, for main-thread modules, creates the
 * instance before the entry exists. call and changeListeners check their input at once and queue
 * the work behind the creation, so a module sees everything in order; outgoing traffic goes
 * through a shared Sink.
 */
#include "Framework/Bridge.h"

#include <cmath>
#include <vector>

namespace nelm {

// Forwards to the delegate while the bridge lives; modules and promises hold it weakly or by
// shared_ptr, so late events and settlements after the bridge is gone are dropped safely.
class Bridge::Sink : public EventSink {
 public:
  explicit Sink(BridgeDelegate& delegate) : delegate_(&delegate) {}

  void sendEvent(const std::string& module, const std::string& name, const std::optional<Value>& body) override {
    std::lock_guard lock(mutex_);
    if (delegate_) delegate_->eventSent(module, name, body);
  }
  void sendSteadyEvent(const std::string& module, const std::string& name, const std::optional<Value>& body,
                       EventDelivery delivery) override {
    std::lock_guard lock(mutex_);
    if (delegate_) delegate_->steadyEventSent(module, name, body, delivery);
  }
  void settled(std::uint64_t callId, const Settlement& settlement) {
    std::lock_guard lock(mutex_);
    if (delegate_) delegate_->promiseSettled(callId, settlement);
  }
  void returned(std::uint64_t callId) {
    std::lock_guard lock(mutex_);
    if (delegate_) delegate_->methodReturned(callId);
  }
  // Every forward holds the same mutex, so once close returns no delegate call is running and none
  // can begin.
  void close() {
    std::lock_guard lock(mutex_);
    delegate_ = nullptr;
  }

 private:
  // Recursive, so a delegate callback that sends another event or settlement on the same thread
  // does not deadlock on this sink.
  std::recursive_mutex mutex_;
  BridgeDelegate* delegate_;
};

Bridge::Bridge(BridgeDelegate& delegate) : sink_(std::make_shared<Sink>(delegate)) {}

Bridge::~Bridge() {
  std::map<std::string, Loaded> loaded;
  {
    std::lock_guard lock(mutex_);
    // The map is swapped out under the lock and drained outside it, so blocks still queued can
    // call load or flushMethodQueues while the queues finish.
    loaded.swap(loaded_);
  }
  for (auto& [name, entry] : loaded) entry.methodQueue.reset();  // drains and joins, creations included
  // Closed only after the queues have drained, so calls queued before destruction still settle;
  // the local map keeps the instances alive until they are detached.
  sink_->close();
  for (auto& [name, entry] : loaded) {
    if (auto* events = dynamic_cast<EventModule*>(entry.module.get().get())) events->detach();
  }
}

void Bridge::loadAllModules() {
  for (const auto& moduleClass : ModuleRegistry::shared().modules()) load(moduleClass.name);
}

std::shared_ptr<UiModule> Bridge::createAttached(const ModuleClass& moduleClass) {
  std::shared_ptr<UiModule> instance = moduleClass.create();
  // Only event modules get the sink; attaching at creation lets a module send events from its
  // first block on.
  if (auto* events = dynamic_cast<EventModule*>(instance.get())) events->attach(moduleClass.name, sink_);
  return instance;
}

Bridge::Loaded* Bridge::load(const std::string& module) {
  const ModuleClass* moduleClass = ModuleRegistry::shared().find(module);
  if (!moduleClass) return nullptr;
  // The entry is inserted and its creation queued under mutex_ alone, so the caller never waits; a
  // later load finds the entry and queues nothing more.
  if (!moduleClass->needsMainThreadSetup) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = loaded_.try_emplace(module);
    Loaded& entry = it->second;
    if (inserted) {
      auto created = std::make_shared<std::promise<std::shared_ptr<UiModule>>>();
      entry.moduleClass = moduleClass;
      entry.module = created->get_future().share();
      entry.methodQueue = std::make_unique<SerialQueue>("nelm.module." + module);
      // The future in entry.module becomes ready when this block runs, which is before any call
      // queued after it.
      entry.methodQueue->async([this, moduleClass, created] { created->set_value(createAttached(*moduleClass)); });
    }
    // The pointer stays valid after unlocking: std::map nodes do not move, and entries leave the
    // map only in the destructor.
    return &entry;
  }
  // createMutex_ lets two concurrent first loads make one instance; mutex_ is not held across
  // MainQueue::sync, so other modules can be loaded meanwhile.
  std::lock_guard creating(createMutex_);
  {
    std::lock_guard lock(mutex_);
    if (auto it = loaded_.find(module); it != loaded_.end()) return &it->second;
  }
  std::promise<std::shared_ptr<UiModule>> created;
  MainQueue::sync([&] { created.set_value(createAttached(*moduleClass)); });
  std::lock_guard lock(mutex_);
  // The entry is inserted only after creation, so whoever finds it finds its future already ready.
  Loaded& entry = loaded_[module];
  entry.moduleClass = moduleClass;
  entry.module = created.get_future().share();
  entry.methodQueue = std::make_unique<SerialQueue>("nelm.module." + module);
  return &entry;
}

std::shared_ptr<UiModule> Bridge::instance(const std::string& module) {
  Loaded* entry = load(module);
  return entry ? entry->module.get() : nullptr;
}

namespace {

// A number argument: a JSON number, or one JSON cannot write, sent as
// {"$number": "NaN" | "Infinity" | "-Infinity"}.
std::optional<double> numberArgument(const Value& arg) {
  if (arg.is_number()) return arg.get<double>();
  // Only an object with exactly one key, "$number", qualifies: {"$number": "Infinity"} gives
  // +HUGE_VAL, while {"$number": "inf"} or an extra key gives nullopt and the caller's "must be a
  // number" error.
  if (!arg.is_object() || arg.size() != 1 || !arg.contains("$number")) return std::nullopt;
  const Value& name = arg["$number"];
  if (name == "NaN") return std::nan("");
  if (name == "Infinity") return HUGE_VAL;
  if (name == "-Infinity") return -HUGE_VAL;
  return std::nullopt;
}

}  // namespace

// Stops at the first bad argument, leaving converted partly filled for call to discard. For a
// method M.f taking one number: [1, 2] yields "M.f takes 1 argument(s), got 2", and ["x"] yields
// "M.f: argument 1 must be a number".
std::string Bridge::convertArguments(const ModuleClass& moduleClass, const MethodSignature& signature,
                                     const Value& args, ArgList& converted) {
  std::string where = moduleClass.name + "." + signature.name;
  if (!args.is_array()) return where + ": arguments must be a list";
  if (args.size() != signature.args.size()) {
    return where + " takes " + std::to_string(signature.args.size()) + " argument(s), got " +
           std::to_string(args.size());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& arg = args[i];
    std::string position = where + ": argument " + std::to_string(i + 1);
    switch (signature.args[i]) {
      case ArgType::text:
        // A null text becomes the empty string rather than an error.
        if (arg.is_null()) {
          converted.emplace_back(std::string());
        } else if (arg.is_string()) {
          converted.push_back(arg);
        } else {
          return position + " must be a text";
        }
        break;
      case ArgType::number: {
        auto number = numberArgument(arg);
        if (!number) return position + " must be a number";
        converted.emplace_back(*number);
        break;
      }
      case ArgType::boolean:
        if (!arg.is_boolean()) return position + " must be a boolean";
        converted.push_back(arg);
        break;
    }
  }
  return {};
}

std::optional<std::string> Bridge::call(std::uint64_t callId, const std::string& module, const std::string& method,
                                        const Value& args) {
  Loaded* entry = load(module);
  if (!entry) return "unknown module: " + module;
  int index = entry->moduleClass->findMethod(method);
  if (index < 0) return "unknown method: " + module + "." + method;
  const MethodSignature& signature = entry->moduleClass->signatures[static_cast<size_t>(index)];
  const MethodRecord& record = entry->moduleClass->table.methods[static_cast<size_t>(index)];

  ArgList converted;
  std::string problem = convertArguments(*entry->moduleClass, signature, args, converted);
  // Bad arguments to a promise method are rejected on this thread before call returns, touching
  // neither pending_ nor the method queue.
  if (!problem.empty()) {
    if (!signature.isPromise) return problem;
    Settlement settlement;
    settlement.code = "invalid_arguments";
    settlement.message = problem;
    sink_->settled(callId, settlement);
    return std::nullopt;
  }

  ResolveCallback resolve;
  RejectCallback reject;
  if (signature.isPromise) {
    // Counted before the promise exists and uncounted in its settle callback after the delegate
    // has been told, so pendingPromises includes a settlement until its delivery ends.
    ++*pending_;
    // The sink and counter are held by shared_ptr, so a settlement arriving after the bridge is
    // gone still finds both.
    auto callbacks = makePromise([sink = sink_, callId, pending = pending_](Settlement settlement) {
      sink->settled(callId, settlement);
      --*pending;
    });
    resolve = std::move(callbacks.resolve);
    reject = std::move(callbacks.reject);
  }
  bool isPromise = signature.isPromise;
  // target.get() runs on the queue after the creation block, so it does not wait there.
  entry->methodQueue->async([target = entry->module, invoke = record.invoke, converted = std::move(converted), resolve,
                             reject, isPromise, sink = sink_, callId] {
    invoke(*target.get(), converted, resolve, reject);
    // Promise methods report through resolve or reject; the others report once invoke has
    // finished.
    if (!isPromise) sink->returned(callId);
  });
  return std::nullopt;
}

std::optional<std::string> Bridge::addListener(const std::string& module) {
  return changeListeners(module, &EventModule::addListener);
}

std::optional<std::string> Bridge::removeListener(const std::string& module) {
  return changeListeners(module, &EventModule::removeListener);
}

std::optional<std::string> Bridge::changeListeners(const std::string& module, void (EventModule::*change)()) {
  Loaded* entry = load(module);
  if (!entry) return "unknown module: " + module;
  if (!entry->moduleClass->isEventModule) return "module sends no events: " + module;
  // The static_cast relies on the isEventModule check above; queueing it like a call keeps it
  // after creation and earlier calls.
  entry->methodQueue->async([target = entry->module, change] {
    (static_cast<EventModule&>(*target.get()).*change)();
  });
  return std::nullopt;
}

void Bridge::flushMethodQueues() {
  std::vector<SerialQueue*> queues;
  {
    std::lock_guard lock(mutex_);
    // Pointers are collected under the lock and waited on outside it, so queued blocks can still
    // call load; a module loaded after this copy is not waited for.
    for (auto& [name, entry] : loaded_) queues.push_back(entry.methodQueue.get());
  }
  for (auto* queue : queues) queue->sync([] {});
}

}  // namespace nelm
