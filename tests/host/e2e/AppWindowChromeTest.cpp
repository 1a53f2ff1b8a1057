// End to end: the main window's chrome. The page fills the whole window; an empty, transparent
// title bar with minimise and close lies over its top band; task switchers find the window by its
// name and class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppUnderTest.h"
#include "FakeStatusArea.h"
#include "Platform/Files.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "XWindowTools.h"

namespace nelm::test {
namespace {

constexpr int kWidth = 440;
constexpr int kTitleBarBand = 46;  // the page keeps its controls below this band

class AppWindowChromeTest : public ::testing::Test {
 protected:
  // Starts the application with the press probe; waits for its page and window.
  std::string launch(AppUnderTest& app) {
    EXPECT_TRUE(app.start());
    EXPECT_TRUE(app.waitForKind("started")) << app.stderrText();
    auto window = app.windowId();
    EXPECT_TRUE(window) << app.stderrText();
    return window.value_or("");
  }

  MainThreadScope mainThread;
  PrivateDisplay display;
  PrivateSessionBus bus;
};

TEST_F(AppWindowChromeTest, TheTitleBarTakesPressesInItsBandAndThePageTheRest) {
  AppUnderTest app(bus.address(), AppSetup().pageScript("chrome-probe.js"));
  std::string window = launch(app);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(app.click(kWidth / 2, kTitleBarBand / 2));
  ASSERT_TRUE(app.click(kWidth / 2, kTitleBarBand - 1));
  ASSERT_TRUE(app.click(kWidth / 2, kTitleBarBand));
  ASSERT_TRUE(app.click(kWidth / 2, 120));
  ASSERT_TRUE(app.waitForReport([](const Value& entry) { return entry.value("y", 0) == 120; }))
      << app.stderrText();
  // Presses reach the page where they land: the page starts at the window's top edge.
  std::vector<Value> presses = app.reportsOf("pagePress");
  EXPECT_EQ(presses, (std::vector<Value>{Value{{"kind", "pagePress"}, {"x", kWidth / 2}, {"y", kTitleBarBand}},
                                          Value{{"kind", "pagePress"}, {"x", kWidth / 2}, {"y", 120}}}));
}

// With a status area on the bus, closing hides the window (without one it would be minimised).
TEST_F(AppWindowChromeTest, TheCloseButtonOverThePageHidesTheWindow) {
  FakeStatusArea area(bus.connection());
  ASSERT_TRUE(runMainLoopUntil([&] { return area.ready(); }));
  AppUnderTest app(bus.address(), AppSetup().pageScript("chrome-probe.js"));
  std::string window = launch(app);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(windowViewable(window));
  ASSERT_TRUE(runMainLoopUntil([&] { return area.hasItem(); }, std::chrono::seconds(30)));
  // Minimise and close sit at the right end of the band, close last.
  ASSERT_TRUE(app.click(kWidth - 22, kTitleBarBand / 2));
  EXPECT_TRUE(runMainLoopUntil([&] { return !windowViewable(window); }, std::chrono::seconds(20)));
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(app.reportsOf("pagePress").empty());
}

std::string desktopEntry(const std::string& key) {
  std::string text = files::readFile(NELM_DESKTOP_FILE).value_or("");
  auto at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

TEST_F(AppWindowChromeTest, TaskSwitchersFindItsNameAndTheDesktopFilesClass) {
  AppUnderTest app(bus.address());
  std::string window = launch(app);
  ASSERT_FALSE(window.empty());
  std::string wmClass = desktopEntry("StartupWMClass");
  ASSERT_FALSE(wmClass.empty()) << "the desktop file names no StartupWMClass";
  std::string properties = runTool("/usr/bin/xprop", {"-id", window, "WM_NAME", "WM_CLASS"}).value_or("");
  EXPECT_NE(properties.find("WM_NAME(STRING) = \"Nelm\"\n"), std::string::npos) << properties;
  // WM_CLASS holds the instance name, then the class that StartupWMClass must match.
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"nelm\", \"" + wmClass + "\"\n"), std::string::npos) << properties;
}

}  // namespace
}  // namespace nelm::test
