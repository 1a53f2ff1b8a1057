// End to end: the status-area item's menu, clicked over D-Bus as a panel would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "AppUnderTest.h"
#include "AppWorld.h"
#include "BuildConfig.h"
#include "FakeStatusArea.h"
#include "Platform/Files.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "XWindowTools.h"

namespace nelm::test {
namespace {

class AppMenuTest : public AppWorldTest {
 protected:
  // Starts the application once the fake status area is on the bus; waits for its item and page.
  // `prepare` runs on the application's folder before it starts.
  void launch(AppSetup setup = {}, const std::function<void(const std::string&)>& prepare = {}) {
    ASSERT_TRUE(runMainLoopUntil([&] { return area.ready(); }));
    app = std::make_unique<AppUnderTest>(bus.address(), std::move(setup));
    if (prepare) prepare(app->folder());
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->waitForKind("started")) << app->stderrText();
    ASSERT_TRUE(runMainLoopUntil([&] { return area.hasItem() && !area.menu().empty(); }, std::chrono::seconds(30)))
        << app->stderrText();
  }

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

// Where the desktop's icon theme holds the application's symbolic icon (installed, or registered
// by the run command), the item names it and no folder of its own: the panel then draws it from
// its theme in its current colours, and again after a light/dark switch. A picture found in the
// item's own folder is drawn once and keeps the colours it got.
TEST_F(AppMenuTest, NamesTheThemesSymbolicIconWhereTheDesktopHasIt) {
  const std::string name = std::string(build::kIconName) + "-symbolic";
  launch({}, [&](const std::string& folder) {
    const std::string installed = folder + "/data/icons/hicolor/symbolic/apps/" + name + ".svg";
    ASSERT_TRUE(files::createDirectories(files::folderOf(installed)));
    ASSERT_TRUE(files::copyFile(folder + "/resources/icons/hicolor/symbolic/apps/" + name + ".svg", installed));
  });
  EXPECT_EQ(area.itemText("IconName"), name);
  EXPECT_EQ(area.itemText("IconThemePath").value_or(""), "");
}

// xfce4-panel 4.18 draws a symbolic icon once, in the colours it has then, and draws it again
// only when the item's icon properties change. When the panel's settings change (its dark mode,
// as xfconfd announces it), the item changes the one that leaves the picture alone: its
// attention icon, shown only in a status it never takes.
TEST_F(AppMenuTest, AnnouncesItsIconAgainWhenThePanelsColoursChange) {
  launch();
  bool owned = false;
  guint owner = g_bus_own_name_on_connection(
      bus.connection(), "org.xfce.Xfconf", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned, nullptr);
  ASSERT_TRUE(runMainLoopUntil([&] { return owned; }));
  const auto icon = area.itemText("IconName");
  const auto themePath = area.itemText("IconThemePath");
  std::vector<std::string> attention{area.itemText("AttentionIconName").value_or("")};
  for (bool dark : {true, false}) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        bus.connection(), nullptr, "/org/xfce/Xfconf", "org.xfce.Xfconf", "PropertyChanged",
        g_variant_new("(ssv)", "xfce4-panel", "/panels/dark-mode", g_variant_new_boolean(dark)), nullptr));
    EXPECT_TRUE(runMainLoopUntil(
        [&] { return area.itemText("AttentionIconName").value_or("") != attention.back(); }, std::chrono::seconds(10)))
        << "the item did not announce its icon after the switch";
    attention.push_back(area.itemText("AttentionIconName").value_or(""));
    EXPECT_FALSE(attention.back().empty());
  }
  // The picture stays what it was.
  EXPECT_EQ(area.itemText("IconName"), icon);
  EXPECT_EQ(area.itemText("IconThemePath"), themePath);
  EXPECT_EQ(area.itemText("Status"), "Active");
  g_bus_unown_name(owner);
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
