// End to end: the status-area item's menu, clicked over D-Bus as a panel would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "AppUnderTest.h"
#include "FakeStatusArea.h"
#include "Platform/Files.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "XWindowTools.h"

namespace nelm::test {
namespace {

class AppMenuTest : public ::testing::Test {
 protected:
  // Starts the application once the fake status area is on the bus; waits for its item and page.
  void launch(AppSetup setup = {}) {
    ASSERT_TRUE(runMainLoopUntil([&] { return area.ready(); }));
    app = std::make_unique<AppUnderTest>(bus.address(), std::move(setup));
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->waitForKind("started")) << app->stderrText();
    ASSERT_TRUE(runMainLoopUntil([&] { return area.hasItem() && !area.menu().empty(); }, std::chrono::seconds(30)))
        << app->stderrText();
  }

  MainThreadScope mainThread;
  PrivateDisplay display;
  PrivateSessionBus bus;
  FakeStatusArea area{bus.connection()};
  std::unique_ptr<AppUnderTest> app;
};

TEST_F(AppMenuTest, ShowsItsIconTitleAndMenu) {
  launch();
  EXPECT_EQ(area.itemText("Title"), "Nelm");
  EXPECT_EQ(area.itemText("IconName"), "StatusIcon-symbolic");
  // The panel finds the icon in the folder the item names.
  auto themePath = area.itemText("IconThemePath");
  ASSERT_TRUE(themePath);
  EXPECT_TRUE(files::exists(*themePath + "/StatusIcon-symbolic.svg")) << *themePath;
  auto menu = area.menu();
  std::vector<std::string> labels;
  for (const auto& item : menu) {
    labels.push_back(item.separator ? "-" : item.label);
    EXPECT_EQ(item.shortcut, item.label == "Quit Nelm" ? "Control+q" : "") << item.label;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Play / Pause", "Next", "Previous", "-", "Check for Updates\u2026",
                                              "Show Nelm", "Quit Nelm"}));
}

TEST_F(AppMenuTest, ShowsTheNoteWithoutTheStatusIcon) {
  launch(AppSetup().withoutStatusIcon());
  EXPECT_EQ(area.itemText("XAyatanaLabel"), "\u266a");
  EXPECT_TRUE(area.click("Show Nelm"));
  EXPECT_TRUE(app->running());
}

TEST_F(AppMenuTest, TransportItemsReachTheScriptUiAsRemoteCommands) {
  launch();
  auto modules = app->reportsOf("started").at(0)["modules"];
  ASSERT_NE(std::find(modules.begin(), modules.end(), "NowPlaying"), modules.end());
  for (const char* label : {"Play / Pause", "Next", "Previous"}) ASSERT_TRUE(area.click(label)) << label;
  ASSERT_TRUE(app->waitForReport([](const Value& entry) { return entry.value("command", "") == "previous"; }))
      << app->stderrText();
  std::vector<std::string> commands;
  for (const auto& entry : app->reportsOf("remote")) commands.push_back(entry["command"]);
  EXPECT_EQ(commands, (std::vector<std::string>{"toggle", "next", "previous"}));
}

TEST_F(AppMenuTest, ShowNelmBringsBackTheClosedWindowAsItWas) {
  launch();
  auto window = app->windowId();
  ASSERT_TRUE(window);
  ASSERT_TRUE(requestWindowClose(*window));
  ASSERT_TRUE(runMainLoopUntil([&] { return !windowViewable(*window); }));
  // Closing only hides the window: the application keeps running.
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(500));
  ASSERT_TRUE(app->running());

  ASSERT_TRUE(area.click("Show Nelm"));
  ASSERT_TRUE(runMainLoopUntil([&] { return windowViewable(*window); }));
  // The same page, not a new one.
  EXPECT_EQ(app->reportsOf("started").size(), 1u);
}

TEST_F(AppMenuTest, QuitNelmEndsTheApplication) {
  launch();
  ASSERT_TRUE(area.click("Quit Nelm"));
  EXPECT_EQ(app->waitForExit(std::chrono::seconds(20)), 0) << app->stderrText();
}

}  // namespace
}  // namespace nelm::test
