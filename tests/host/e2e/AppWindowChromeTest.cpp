// End to end: the main window's chrome. The page fills the whole window; an empty, transparent
// title bar with minimise and close lies over its top band; task switchers find the window by its
// name and class.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

constexpr int kWidth = 440;
constexpr int kTitleBarBand = 46;  // the page keeps its controls below this band

class AppWindowChromeTest : public AppWorldTest {
 protected:
  // Starts the application with the press probe; waits for its page and window.
  std::string launch(AppUnderTest& app) {
    EXPECT_TRUE(app.start());
    EXPECT_TRUE(app.waitForKind("started")) << app.stderrText();
    auto window = app.windowId();
    EXPECT_TRUE(window) << app.stderrText();
    return window.value_or("");
  }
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

// Task lists and switchers show the application's icon (_NET_WM_ICON), also run from the build
// tree with nothing installed: each picture the window offers is the icon drawn at that size.
TEST_F(AppWindowChromeTest, TheWindowCarriesTheApplicationsIcon) {
  AppUnderTest app(bus.address());
  std::string window = launch(app);
  ASSERT_FALSE(window.empty());
  std::vector<WindowIcon> icons = windowIcons(window);
  ASSERT_FALSE(icons.empty()) << "the window offers no icon";
  int compared = 0;
  for (const auto& icon : icons) {
    SCOPED_TRACE(std::to_string(icon.width) + "x" + std::to_string(icon.height));
    std::string drawn = std::string(NELM_TEST_BINARY_DIR) + "/resources/icons/hicolor/" + std::to_string(icon.width) +
                        "x" + std::to_string(icon.height) + "/apps/" + build::kIconName + ".png";
    if (!files::exists(drawn)) continue;
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(drawn.c_str(), &error);
    ASSERT_TRUE(picture) << (error ? error->message : "?");
    ASSERT_EQ(gdk_pixbuf_get_n_channels(picture), 4);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    int stride = gdk_pixbuf_get_rowstride(picture);
    long difference = 0;
    for (int y = 0; y < icon.height; ++y) {
      for (int x = 0; x < icon.width; ++x) {
        unsigned long offered = icon.argb[static_cast<size_t>(y * icon.width + x)];
        const guchar* p = pixels + y * stride + x * 4;
        const int channels[][2] = {{static_cast<int>((offered >> 16) & 0xff), p[0]},
                                   {static_cast<int>((offered >> 8) & 0xff), p[1]},
                                   {static_cast<int>(offered & 0xff), p[2]},
                                   {static_cast<int>((offered >> 24) & 0xff), p[3]}};
        // Colour counts only where something is drawn.
        for (int c = p[3] > 0 ? 0 : 3; c < 4; ++c) difference += std::abs(channels[c][0] - channels[c][1]);
      }
    }
    g_object_unref(picture);
    EXPECT_LE(difference / (icon.width * icon.height), 2) << "the window's picture is not the application's icon";
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no picture of the window is one of the icon's sizes";
  // The desktop file names the same icon.
  EXPECT_EQ(desktopEntry("Icon"), build::kIconName);
}

}  // namespace
}  // namespace nelm::test
