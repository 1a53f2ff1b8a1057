// End to end: key presses sent with xdotool to the real application's window become shortcut
// events once, and a consumed key never reaches the page; with the page's text field focused,
// most keys type instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppUnderTest.h"
#include "AppWorld.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "XWindowTools.h"

namespace nelm::test {
namespace {

class AppShortcutsTest : public AppWorldTest {
 protected:
  void SetUp() override {
    app = std::make_unique<AppUnderTest>(bus.address());
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->waitForKind("started")) << app->stderrText();
    // The reference UI opens on its search tab with the search field focused, where arrow keys
    // type; a click on the probe's pad takes the focus off every text field.
    auto window = app->windowId();
    ASSERT_TRUE(window);
    windowSizeNow = windowSize(*window);
    ASSERT_TRUE(windowSizeNow);
    clickPad();
    // The page's listener reaches the module asynchronously: press Down until it answers.
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
      ASSERT_TRUE(app->sendKeys({"Down"}));
      answered = app->waitForKind("shortcut", std::chrono::seconds(1)).has_value();
    }
    ASSERT_TRUE(answered) << app->stderrText();
    // A Down pressed before the listener was attached went on to the page, and one still on its
    // way may answer late: let them land, then count from here.
    settle();
    primingShortcuts = app->reportsOf("shortcut").size();
    primingPageKeys = app->reportsOf("pageKey").size();
  }

  // Sends `keys`, then waits until the report counted by `kind` reaches `count`.
  void press(const std::string& keys, const std::string& kind, size_t count) {
    ASSERT_TRUE(app->sendKeys({keys}));
    ASSERT_TRUE(runMainLoopUntil([&] { return app->reportsOf(kind).size() >= count; }, std::chrono::seconds(20)))
        << keys << "\n" << app->stderrText();
  }

  // Clicks the probe's plain pad (bottom right of the page), which takes the focus off any field.
  void clickPad() { ASSERT_TRUE(app->click(windowSizeNow->first - 20, windowSizeNow->second - 20)); }

  // Clicks the probe's text field (bottom left of the page) and waits until it has the focus.
  void focusField() {
    ASSERT_TRUE(app->click(20, windowSizeNow->second - 20));
    ASSERT_TRUE(app->waitForReport([](const Value& entry) {
      return entry.value("kind", "") == "fieldFocus" && entry.value("focused", false);
    }));
  }

  std::vector<std::string> shortcutsAfterPriming() const {
    std::vector<std::string> actions;
    auto reports = app->reportsOf("shortcut");
    for (size_t i = primingShortcuts; i < reports.size(); ++i) actions.push_back(reports[i]["action"]);
    return actions;
  }
  std::vector<std::string> pageKeys() const {
    std::vector<std::string> keys;
    auto reports = app->reportsOf("pageKey");
    for (size_t i = primingPageKeys; i < reports.size(); ++i) {
      const auto& entry = reports[i];
      keys.push_back(std::string(entry["ctrl"].get<bool>() ? "ctrl+" : "") + entry["key"].get<std::string>());
    }
    return keys;
  }
  // Lets late duplicates arrive before the counts are compared.
  void settle() { AppWorldTest::settle(std::chrono::milliseconds(800)); }

  std::unique_ptr<AppUnderTest> app;
  size_t primingShortcuts = 0;
  size_t primingPageKeys = 0;
  std::optional<std::pair<int, int>> windowSizeNow;
};

TEST_F(AppShortcutsTest, KeysOutsideATextFieldAreShortcutsThatNeverReachThePage) {
  size_t expected = primingShortcuts;
  for (const char* keys : {"space", "shift+l", "ctrl+Left", "Left", "ctrl+v", "ctrl+k", "ctrl+1"}) {
    press(keys, "shortcut", ++expected);
  }
  // A key that is no shortcut goes on to the page.
  press("a", "pageKey", primingPageKeys + 1);
  settle();
  EXPECT_EQ(shortcutsAfterPriming(),
            (std::vector<std::string>{"toggle", "like", "prev", "seekBack", "paste", "search", "tabNow"}));
  EXPECT_EQ(pageKeys(), (std::vector<std::string>{"a"}));
}

TEST_F(AppShortcutsTest, InAFocusedTextFieldMostKeysTypeButCtrlKStillSearches) {
  focusField();

  press("space", "pageKey", primingPageKeys + 1);
  press("shift+l", "pageKey", primingPageKeys + 2);
  press("ctrl+k", "shortcut", primingShortcuts + 1);
  press("Left", "pageKey", primingPageKeys + 3);
  press("ctrl+Left", "pageKey", primingPageKeys + 4);
  settle();
  EXPECT_EQ(shortcutsAfterPriming(), (std::vector<std::string>{"search"}));
  EXPECT_EQ(pageKeys(), (std::vector<std::string>{" ", "L", "ArrowLeft", "ctrl+ArrowLeft"}));
  auto values = app->reportsOf("fieldValue");
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back()["value"], " L");

  // Leaving the field makes Space a shortcut again.
  clickPad();
  ASSERT_TRUE(app->waitForReport([](const Value& entry) {
    return entry.value("kind", "") == "fieldFocus" && !entry.value("focused", true);
  }));
  press("space", "shortcut", primingShortcuts + 2);
  settle();
  EXPECT_EQ(shortcutsAfterPriming(), (std::vector<std::string>{"search", "toggle"}));
  EXPECT_EQ(pageKeys().size(), 4u);
}

TEST_F(AppShortcutsTest, CtrlVInATextFieldPastesInsteadOfSendingPaste) {
  focusField();
  press("ctrl+v", "pageKey", primingPageKeys + 1);
  settle();
  EXPECT_TRUE(shortcutsAfterPriming().empty());
  EXPECT_EQ(pageKeys(), (std::vector<std::string>{"ctrl+v"}));
}

}  // namespace
}  // namespace nelm::test
