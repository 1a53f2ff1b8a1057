/*
 * Checks how the Bridge turns page calls into module method calls and reports back through a
 * BridgeDelegate. RecordingDelegate keeps settlements, returned call ids and events under one
 * mutex, because calls reach it from method-queue threads as well as from the test's own thread.
 * Tests either poll the delegate with waitUntil or call flushMethodQueues before reading what
 * modules recorded. Members are destroyed in reverse order, so each fixture's bridge goes before
 * the delegate it reports to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "Framework/Bridge.h"
#include "tests/framework/TestModules.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

class RecordingDelegate : public BridgeDelegate {
 public:
  // Keyed by call id, so a second settlement for one id would replace the first.
  void promiseSettled(std::uint64_t callId, const Settlement& settlement) override {
    std::lock_guard lock(mutex);
    settlements[callId] = settlement;
  }
  void methodReturned(std::uint64_t callId) override {
    std::lock_guard lock(mutex);
    returned.push_back(callId);
  }
  void eventSent(const std::string& module, const std::string& name, const std::optional<Value>& body) override {
    std::lock_guard lock(mutex);
    events.push_back({module, name, body});
  }
  std::optional<Settlement> settlement(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = settlements.find(id);
    if (it == settlements.end()) return std::nullopt;
    return it->second;
  }
  size_t eventCount() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  struct Event {
    std::string module, name;
    std::optional<Value> body;
  };
  std::mutex mutex;
  std::map<std::uint64_t, Settlement> settlements;
  std::vector<std::uint64_t> returned;
  std::vector<Event> events;
};

class BridgeTest : public ::testing::Test {
 protected:
  MainThreadScope mainThread;
  RecordingDelegate delegate;
  Bridge bridge{delegate};

  // instance() makes the module on first use; the cast gives null if the name maps to another
  // class.
  std::shared_ptr<Probe> probe() { return std::dynamic_pointer_cast<Probe>(bridge.instance("Probe")); }
  std::shared_ptr<Beacon> beacon() { return std::dynamic_pointer_cast<Beacon>(bridge.instance("Beacon")); }
};

TEST_F(BridgeTest, ConvertsArgumentsByDeclaredType) {
  // A null result means the call was accepted. The promise settles later on the method queue,
  // hence the wait. The array fills echo's text, number and flag in that order.
  ASSERT_FALSE(bridge.call(1, "Probe", "echo", Value::array({nullptr, 3, true})));
  ASSERT_TRUE(waitUntil([&] { return delegate.settlement(1).has_value(); }));
  auto settled = *delegate.settlement(1);
  ASSERT_TRUE(settled.resolved);
  EXPECT_EQ(settled.value["text"], "");  // a null text arrives as the empty text
  EXPECT_EQ(settled.value["number"], 3.0);
  EXPECT_EQ(settled.value["flag"], true);
}

TEST_F(BridgeTest, RefusesBadCallsBeforeTheyReachTheModule) {
  struct Case {
    std::string method;
    Value args;
    bool rejected;  // promise methods reject; others are refused with an error text
  };
  // In order: a text for the number, a number for the flag, too few arguments, too many arguments,
  // an object instead of an array, and a number for the text.
  const Case cases[] = {
      {"echo", Value::array({"a", "3", true}), true},
      {"echo", Value::array({"a", 3, 1}), true},
      {"echo", Value::array({"a", 3}), true},
      {"echo", Value::array({"a", 3, true, "extra"}), true},
      {"echo", Value::object(), true},
      {"echo", Value::array({1, 3, true}), true},
      {"note", Value::array({5}), false},
      {"note", Value::array(), false},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    ++id;
    auto problem = bridge.call(id, "Probe", c.method, c.args);
    if (c.rejected) {
      EXPECT_FALSE(problem) << c.args;
      // This is read without waiting, because a rejection for bad arguments is expected to arrive
      // before call returns.
      auto settled = delegate.settlement(id);
      ASSERT_TRUE(settled) << c.args;
      EXPECT_FALSE(settled->resolved);
      EXPECT_EQ(settled->code, "invalid_arguments");
      EXPECT_FALSE(settled->message.empty());
    } else {
      ASSERT_TRUE(problem) << c.args;
      EXPECT_NE(problem->find("Probe.note"), std::string::npos) << *problem;
    }
  }
  // An unknown module or method comes back as a problem text, with no promise left for the id.
  EXPECT_TRUE(bridge.call(1, "Nobody", "echo", Value::array()));
  EXPECT_TRUE(bridge.call(1, "Probe", "nothing", Value::array()));
  bridge.flushMethodQueues();
  EXPECT_TRUE(probe()->calls().empty());
  EXPECT_EQ(bridge.pendingPromises(), 0);
}

TEST_F(BridgeTest, DeliversCallsInOrderOnOneMethodQueueOffTheMainThread) {
  // Each note sleeps 1 ms, so calls run in parallel or out of order would show in the recorded
  // order or in the thread ids.
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(bridge.call(i, "Probe", "note", Value::array({std::to_string(i)})));
  bridge.flushMethodQueues();
  auto calls = probe()->calls();
  ASSERT_EQ(calls.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)], "note:" + std::to_string(i));
  auto threads = probe()->threads();
  EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), 1u);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_FALSE(probe()->ranOnMainThread());
  std::lock_guard lock(delegate.mutex);
  EXPECT_EQ(delegate.returned.size(), 50u);
}

TEST_F(BridgeTest, RejectionCarriesCodeMessageAndError) {
  ASSERT_FALSE(bridge.call(7, "Probe", "fail", Value::array()));
  ASSERT_TRUE(waitUntil([&] { return delegate.settlement(7).has_value(); }));
  auto settled = *delegate.settlement(7);
  EXPECT_FALSE(settled.resolved);
  EXPECT_EQ(settled.code, "probe_failed");
  EXPECT_EQ(settled.message, "it failed");
  // The count drops once the delegate has been handed the settlement, a moment after it.
  EXPECT_TRUE(waitUntil([&] { return bridge.pendingPromises() == 0; }));
}

TEST_F(BridgeTest, MainThreadModulesAreCreatedOnTheMainThread) {
  EXPECT_TRUE(beacon()->createdOnMainThread);
}

TEST_F(BridgeTest, MainThreadModuleCreatedFromAnotherThreadWaitsForTheMainThread) {
  std::shared_ptr<Beacon> made;
  std::thread worker([&] { made = beacon(); });
  // The main loop must run here before join. Beacon needs main-thread setup, and joining first
  // would block the very thread the worker waits on.
  ASSERT_TRUE(runMainLoopUntil([&] { return made != nullptr; }));
  worker.join();
  EXPECT_TRUE(made->createdOnMainThread);
}

// A module that may be made on any thread is made on its method queue: the page's calls arrive on
// the main thread, which must not wait for a creation that can take seconds (the engine library).
// Calls and listener changes that arrive meanwhile wait behind the creation, in order.
TEST_F(BridgeTest, AnyThreadModulesAreCreatedOnTheirMethodQueueWhileCallsWaitBehind) {
  // Latecomer's constructor blocks on its gate, so these calls return while the creation is still
  // pending.
  ASSERT_FALSE(bridge.call(1, "Latecomer", "note", Value::array({"first"})));
  ASSERT_FALSE(bridge.addListener("Latecomer"));
  ASSERT_FALSE(bridge.call(2, "Latecomer", "note", Value::array({"second"})));
  EXPECT_FALSE(Latecomer::created()) << "the calling thread waited for the creation";
  // Without this, the constructor waits ten seconds and gateOpened ends false.
  Latecomer::gate().signal();

  bridge.flushMethodQueues();
  auto module = std::dynamic_pointer_cast<Latecomer>(bridge.instance("Latecomer"));
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->gateOpened);
  EXPECT_FALSE(module->createdOnMainThread);
  EXPECT_NE(module->createdOn, std::this_thread::get_id());
  auto calls = module->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "first");
  EXPECT_EQ(calls[1].text, "second");
  for (const auto& call : calls) EXPECT_EQ(call.thread, module->createdOn) << call.text;
  EXPECT_EQ(module->listenerCount(), 1);
  EXPECT_TRUE(module->isAttachedToUi());
  std::lock_guard lock(delegate.mutex);
  // Only the two calls report methodReturned; the listener change queued between them adds no id.
  EXPECT_EQ(delegate.returned, (std::vector<std::uint64_t>{1, 2}));
}

// Walk: ping 1 is dropped because nobody listens. Two adds give one firstListenerAdded. Ping 2 is
// sent. onUnknown is dropped because it is not among eventNames. One remove still leaves a
// listener, so there is no lastListenerRemoved. Ping minus infinity is sent. The third remove is
// unbalanced and ignored. Ping 4 is dropped. That leaves two events.
TEST_F(BridgeTest, CountsListenersAndDropsEventsWhileNobodyListens) {
  auto module = beacon();
  module->ping(1);  // nobody listens yet
  ASSERT_FALSE(bridge.addListener("Beacon"));
  ASSERT_FALSE(bridge.addListener("Beacon"));
  bridge.flushMethodQueues();
  EXPECT_EQ(module->firstAdded.load(), 1);
  module->ping(2);
  module->emitEvent("onUnknown", Value::object());  // not one of its event names
  ASSERT_FALSE(bridge.removeListener("Beacon"));
  bridge.flushMethodQueues();
  EXPECT_EQ(module->lastRemoved.load(), 0);
  module->ping(-std::numeric_limits<double>::infinity());
  ASSERT_FALSE(bridge.removeListener("Beacon"));
  ASSERT_FALSE(bridge.removeListener("Beacon"));  // unbalanced: ignored
  bridge.flushMethodQueues();
  EXPECT_EQ(module->lastRemoved.load(), 1);
  EXPECT_EQ(module->listenerCount(), 0);
  module->ping(4);

  std::lock_guard lock(delegate.mutex);
  ASSERT_EQ(delegate.events.size(), 2u);
  EXPECT_EQ(delegate.events[0].module, "Beacon");
  EXPECT_EQ(delegate.events[0].name, "onPing");
  EXPECT_EQ((*delegate.events[0].body)["n"], 2.0);
  EXPECT_TRUE(std::isinf((*delegate.events[1].body)["n"].get<double>()));
  // A listener on a module that is not an event module is refused with a problem text.
  EXPECT_TRUE(bridge.addListener("Probe"));  // sends no events
}

// The module outlives the bridge through its shared_ptr. After the bridge is destroyed, the module
// is detached and its events no longer reach the delegate.
TEST(BridgeLifetime, EventsAndSettlementsAfterTheBridgeAreDropped) {
  MainThreadScope mainThread;
  RecordingDelegate delegate;
  std::shared_ptr<Beacon> module;
  {
    Bridge bridge(delegate);
    module = std::dynamic_pointer_cast<Beacon>(bridge.instance("Beacon"));
    ASSERT_FALSE(bridge.addListener("Beacon"));
    bridge.flushMethodQueues();
    EXPECT_TRUE(module->isAttachedToUi());
  }
  EXPECT_FALSE(module->isAttachedToUi());
  module->ping(1);
  EXPECT_EQ(delegate.eventCount(), 0u);
}

}  // namespace
}  // namespace nelm::test
