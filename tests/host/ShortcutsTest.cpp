/*
 * Tests the Shortcuts module, which puts a key monitor into the process-wide KeyEventMonitors
 * while it has listeners and sends onShortcut events to its sink. The fixture records sent events,
 * replaces the responder probe with one that returns its responder field, and counts monitors
 * relative to a baseline taken after earlier tests' queued work has run. Installing and removing
 * the monitor are queued on the GLib main context, so tests run the loop until the count changes.
 * The last test checks KeyEventMonitors on its own instance.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Native/Shortcuts.h"
#include "Platform/KeyEvents.h"
#include "tests/support/TestSupport.h"

namespace nelm {
namespace {

class RecordingSink : public EventSink {
 public:
  void sendEvent(const std::string& module, const std::string& name, const std::optional<Value>& body) override {
    // A missing body is recorded as null, so the expected Value has to include a "body" key.
    events.push_back(Value{{"module", module}, {"name", name}, {"body", body.value_or(nullptr)}});
  }
  std::vector<Value> events;
};

// Builds an event with no key code unless one is given, as character shortcuts need.
KeyDownEvent key(std::uint64_t flags, std::optional<std::string> characters, int keyCode = keycode::none) {
  return KeyDownEvent{flags, std::move(characters), keyCode};
}

// A text entry and a plain web view as focused responders.
const FirstResponder kTextField{true, true, "GtkEntry"};
const FirstResponder kPlainView{false, true, "WebKitWebView"};

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Monitors are process-wide; count from what earlier tests in this process left behind,
    // once the blocks they queued have run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Monitors left over from earlier tests stay installed, so counts are taken from here.
    baseline = KeyEventMonitors::shared().monitorCount();
    module = std::make_shared<Shortcuts>();
    module->attach("Shortcuts", sink);
    // Each case sets responder before dispatching; nullopt stands for no focused responder.
    KeyEventMonitors::shared().setResponderProbe([this] { return responder; });
  }
  // Cleared so that later code never calls a probe that captured a destroyed fixture.
  void TearDown() override { KeyEventMonitors::shared().setResponderProbe(nullptr); }

  void addListenerAndInstall() {
    module->addListener();
    // addListener only queues the install; waits until exactly one monitor has been added.
    ASSERT_TRUE(test::runMainLoopUntil([this] { return monitors() == 1; }));
  }
  // Dispatches `event`; true when it was passed on unchanged.
  bool passedOn(const KeyDownEvent& event) {
    // A consumed key yields nullopt.
    auto result = KeyEventMonitors::shared().dispatch(event);
    if (!result) return false;
    EXPECT_EQ(result->keyCode, event.keyCode);
    EXPECT_EQ(result->charactersIgnoringModifiers, event.charactersIgnoringModifiers);
    return true;
  }

  int monitors() const { return KeyEventMonitors::shared().monitorCount() - baseline; }

  test::MainThreadScope mainThread;
  int baseline = 0;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Shortcuts> module;
  std::optional<FirstResponder> responder;
};

struct Case {
  const char* what;
  KeyDownEvent event;
  std::optional<FirstResponder> responder;
  const char* action;  // null: passed on, nothing sent
};

// Space toggles unless a text control or a view whose class name looks like text has the focus.
// Ctrl+F, K and 1 to 4 act even while typing, but Ctrl+V, plain letters and arrows do not.
// Ctrl+arrows skip tracks; plain, Alt or Control arrows seek. Only Shift+L likes, and "ll" is
// ignored.
TEST_F(ShortcutsTest, JudgesKeysByTheTable) {
  const Case cases[] = {
      {"Space", key(0, " ", keycode::space), std::nullopt, "toggle"},
      {"Space while typing", key(0, " ", keycode::space), kTextField, nullptr},
      {"Space in a plain view", key(0, " ", keycode::space), kPlainView, "toggle"},
      {"Ctrl+F while typing", key(kCommandKeyMask, "f"), kTextField, "search"},
      {"Ctrl+K while typing", key(kCommandKeyMask, "k"), kTextField, "search"},
      {"Ctrl+Shift+K", key(kCommandKeyMask | kShiftKeyMask, "K"), std::nullopt, "search"},
      {"Ctrl+V while typing", key(kCommandKeyMask, "v"), kTextField, nullptr},
      {"Ctrl+V", key(kCommandKeyMask, "v"), std::nullopt, "paste"},
      {"Ctrl+1 while typing", key(kCommandKeyMask, "1"), kTextField, "tabNow"},
      {"Ctrl+2 while typing", key(kCommandKeyMask, "2"), kTextField, "tabQueue"},
      {"Ctrl+3 while typing", key(kCommandKeyMask, "3"), kTextField, "tabLibrary"},
      {"Ctrl+4 while typing", key(kCommandKeyMask, "4"), kTextField, "tabSearch"},
      {"Ctrl+5", key(kCommandKeyMask, "5"), std::nullopt, nullptr},
      {"Shift+L", key(kShiftKeyMask, "L"), std::nullopt, "like"},
      {"L while typing", key(0, "l"), kTextField, nullptr},
      {"Ctrl+L", key(kCommandKeyMask, "l"), std::nullopt, nullptr},
      {"Ctrl+Space", key(kCommandKeyMask, " ", keycode::space), std::nullopt, nullptr},
      {"Ctrl+Left", key(kCommandKeyMask, std::nullopt, keycode::leftArrow), std::nullopt, "prev"},
      {"Ctrl+Right", key(kCommandKeyMask, std::nullopt, keycode::rightArrow), std::nullopt, "next"},
      {"Ctrl+Left while typing", key(kCommandKeyMask, std::nullopt, keycode::leftArrow), kTextField, nullptr},
      {"Left", key(0, std::nullopt, keycode::leftArrow), std::nullopt, "seekBack"},
      {"Alt+Right", key(kOptionKeyMask, std::nullopt, keycode::rightArrow), std::nullopt, "seekForward"},
      {"Control+Right", key(kControlKeyMask, std::nullopt, keycode::rightArrow), std::nullopt, "seekForward"},
      {"Down", key(0, std::nullopt, keycode::downArrow), std::nullopt, "volumeDown"},
      {"Up with empty characters", key(0, "", keycode::upArrow), std::nullopt, "volumeUp"},
      {"Up while typing", key(0, std::nullopt, keycode::upArrow), kTextField, nullptr},
      {"a", key(0, "a"), std::nullopt, nullptr},
      {"ll (more than one character)", key(0, "ll"), std::nullopt, nullptr},
      {"Space in a view named like text", key(0, " ", keycode::space), FirstResponder{false, true, "MyRichtextArea"},
       nullptr},
      {"Space in a non-view named like text", key(0, " ", keycode::space), FirstResponder{false, false, "TextThing"},
       "toggle"},
  };
  // Installed once; every case reuses the same monitor.
  addListenerAndInstall();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    responder = c.responder;
    sink->events.clear();
    bool passed = passedOn(c.event);
    if (c.action) {
      EXPECT_FALSE(passed);
      ASSERT_EQ(sink->events.size(), 1u);
      // Exactly one event, with the module name given to attach and the action as its only body
      // field.
      EXPECT_EQ(sink->events[0], (Value{{"module", "Shortcuts"}, {"name", "onShortcut"},
                                        {"body", Value{{"action", c.action}}}}));
    } else {
      EXPECT_TRUE(passed);
      EXPECT_TRUE(sink->events.empty());
    }
  }
}

// With no monitor yet, dispatch runs no shortcut logic; even after addListener, nothing is
// installed until the loop runs.
TEST_F(ShortcutsTest, PassesEverythingOnBeforeTheFirstListener) {
  EXPECT_TRUE(passedOn(key(0, " ", keycode::space)));
  // The install is queued, not done, until the main queue runs.
  module->addListener();
  EXPECT_EQ(monitors(), 0);
  EXPECT_TRUE(passedOn(key(0, " ", keycode::space)));
  EXPECT_TRUE(sink->events.empty());
}

// Until the queued removal runs, the installed monitor sees no listener and passes keys on.
TEST_F(ShortcutsTest, PassesEverythingOnOnceTheLastListenerIsRemoved) {
  addListenerAndInstall();
  module->removeListener();
  // Removal queued: the monitor is still installed but sees no listener.
  EXPECT_EQ(monitors(), 1);
  EXPECT_TRUE(passedOn(key(0, " ", keycode::space)));
  ASSERT_TRUE(test::runMainLoopUntil([this] { return monitors() == 0; }));
  EXPECT_TRUE(passedOn(key(0, " ", keycode::space)));
  EXPECT_TRUE(sink->events.empty());
}

// Five calls leave one listener in all, and the queued installs and removals must settle on a
// single monitor.
TEST_F(ShortcutsTest, QuickListenerChangesLeaveExactlyOneMonitor) {
  module->addListener();
  module->removeListener();
  module->addListener();
  module->removeListener();
  module->addListener();
  // The predicate is never true, so the loop runs for the full 200 ms and drains everything that
  // was queued.
  test::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(monitors(), 1);
  EXPECT_FALSE(passedOn(key(0, std::nullopt, keycode::upArrow)));
  EXPECT_FALSE(passedOn(key(0, std::nullopt, keycode::upArrow)));
  EXPECT_EQ(sink->events.size(), 2u);  // every repeated key-down is judged anew
}

// The monitor outlives the module; without it, keys are passed on and nothing is sent.
TEST_F(ShortcutsTest, AGoneModuleLeavesItsMonitorPassingKeysOn) {
  addListenerAndInstall();
  module.reset();
  EXPECT_EQ(monitors(), 1);
  EXPECT_TRUE(passedOn(key(0, " ", keycode::space)));
  EXPECT_TRUE(sink->events.empty());
}

// A private instance, so the shared registry is not touched. The first monitor rewrites the key
// code and the second sees the rewritten event. "x" is consumed by the second, yet the first runs
// on both dispatches. A second removal of the same token changes nothing, and the count stays 1.
TEST(KeyEventMonitorsTest, RunsMonitorsInOrderAndStopsAtTheFirstThatConsumes) {
  KeyEventMonitors monitors;
  std::vector<std::string> seen;
  auto first = monitors.addLocalMonitor([&](const KeyDownEvent& event) -> std::optional<KeyDownEvent> {
    seen.push_back("first");
    KeyDownEvent changed = event;
    changed.keyCode = keycode::upArrow;
    return changed;
  });
  monitors.addLocalMonitor([&](const KeyDownEvent& event) -> std::optional<KeyDownEvent> {
    seen.push_back("second:" + std::to_string(event.keyCode));
    if (event.charactersIgnoringModifiers == "x") return std::nullopt;
    return event;
  });
  EXPECT_NE(first, 0u);

  auto passed = monitors.dispatch(key(0, "a"));
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->keyCode, keycode::upArrow);
  EXPECT_FALSE(monitors.dispatch(key(0, "x")));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second:126", "first", "second:126"}));

  monitors.removeMonitor(first);
  monitors.removeMonitor(first);
  EXPECT_EQ(monitors.monitorCount(), 1);
}

}  // namespace
}  // namespace nelm
