// End to end: the real application's launch, window and open-URL routing under Xvfb.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "AppUnderTest.h"
#include "AppWorld.h"
#include "BuildConfig.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "XWindowTools.h"

namespace nelm::test {
namespace {

class AppLaunchTest : public AppWorldTest {};

TEST_F(AppLaunchTest, RegistersFontsAndHandsNelmUrlToTheRootComponent) {
  struct Case {
    std::optional<std::string> url;
    Value props;
  };
  const Case cases[] = {
      {"nelm://watch?v=abc", Value{{"initialUrl", "nelm://watch?v=abc"}}},
      {"", Value{{"initialUrl", ""}}},
      {std::nullopt, Value::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(unset)"));
    AppUnderTest app(bus.address(), AppSetup().env("NELM_URL", c.url));
    ASSERT_TRUE(app.start());
    auto started = app.waitForKind("started");
    ASSERT_TRUE(started) << app.stderrText();
    EXPECT_EQ((*started)["props"], c.props);
    EXPECT_NE(app.stderrText().find("[Nelm] registered 1/1 bundled fonts\n"), std::string::npos) << app.stderrText();
  }
}

TEST_F(AppLaunchTest, ThePlayerStartsUnderALocaleThatWritesDecimalCommas) {
  // A German locale compiled into the test's own folder, so the machine's set-up does not matter.
  TempDir locales;
  ASSERT_TRUE(runTool("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", locales / "de_DE.UTF-8"}));
  // A file to open: its first play makes the player's engine, whether or not the file plays.
  AppUnderTest app(bus.address(), AppSetup()
                                      .env("LOCPATH", locales.path())
                                      .env("LC_ALL", std::string("de_DE.UTF-8"))
                                      .env("LANG", std::string("de_DE.UTF-8"))
                                      .args({locales / "tone.m4a"}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.waitForKind("started")) << app.stderrText();
  // A made engine runs its core thread. Under a decimal-comma locale the engine refuses to be made.
  EXPECT_TRUE(runMainLoopUntil([&] { return app.hasThreadNamed(kEngineThread); }, std::chrono::seconds(60)))
      << "no player engine was made:\n" << app.stderrText();
  std::string log = app.stderrText();
  // GTK names the process that could not load the locale; the sandboxed web process cannot.
  EXPECT_EQ(log.find(std::string("(nelm:") + std::to_string(app.pid())), std::string::npos)
      << "the application did not load the locale:\n" << log;
  EXPECT_EQ(log.find("Non-C locale detected"), std::string::npos) << log;
}

TEST_F(AppLaunchTest, AddressesFromTheCommandLineAndASecondLaunchReachLinking) {
  AppUnderTest app(bus.address(), AppSetup().args({"nelm://first"}));
  ASSERT_TRUE(app.start());
  auto initial = app.waitForKind("initialURL");
  ASSERT_TRUE(initial) << app.stderrText();
  EXPECT_EQ((*initial)["url"], "nelm://first");

  EXPECT_EQ(app.launchAgain({"nelm://second?x=1"}), 0);
  auto later = app.waitForKind("url");
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["url"], "nelm://second?x=1");
  // One page: the second launch started no application of its own.
  EXPECT_EQ(app.reportsOf("started").size(), 1u);
  EXPECT_TRUE(app.running());
}

struct SizeCase {
  const char* setting;
  int width;
  int height;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << "NELM_SIZE=" << c.setting; }

class WindowSizeTest : public AppLaunchTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WindowSizeTest, HasAFixedContentSizeThatIsTheWholeWindow) {
  const SizeCase& c = GetParam();
  AppUnderTest app(bus.address(), AppSetup().env("NELM_SIZE", std::string(c.setting)));
  ASSERT_TRUE(app.start());
  auto started = app.waitForKind("started");
  ASSERT_TRUE(started) << app.stderrText();
  EXPECT_EQ((*started)["width"], c.width);
  EXPECT_EQ((*started)["height"], c.height);

  auto window = app.windowId();
  ASSERT_TRUE(window);
  auto hints = windowSizeHints(*window);
  ASSERT_TRUE(hints) << "the window must fix its size";
  auto size = windowSize(*window);
  ASSERT_TRUE(size);
  EXPECT_EQ(hints->minWidth, hints->maxWidth);
  EXPECT_EQ(hints->minHeight, hints->maxHeight);
  EXPECT_EQ(hints->minWidth, size->first);
  EXPECT_EQ(hints->minHeight, size->second);
  // The content extends under the title bar: the window is the content plus whatever frame GTK
  // draws, the same on every side.
  int frameX = size->first - c.width;
  int frameY = size->second - c.height;
  EXPECT_GE(frameX, 0);
  EXPECT_EQ(frameX % 2, 0);
  EXPECT_EQ(frameX, frameY) << "window " << size->first << "x" << size->second;
}

INSTANTIATE_TEST_SUITE_P(NelmSize, WindowSizeTest,
                         ::testing::Values(SizeCase{"800x600", 800, 600}, SizeCase{"800x600px", 800, 600},
                                           SizeCase{"800", 440, 700}, SizeCase{"0x600", 440, 700},
                                           SizeCase{"-800x600", 440, 700}, SizeCase{"800X600", 440, 700}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.setting)) name += std::isalnum(c) ? c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

// Whether a connection holds `name` on the bus.
bool nameHasOwner(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The colour of the band that band-probe.js lays across the page.
constexpr unsigned long kBandColour = 0x1f6e43;

// The page is drawn in software: the application's own process needs no GL driver (Mesa's
// GLX and EGL front ends, the software rasteriser, LLVM), whether GDK or WebKit would load it.
TEST_F(AppLaunchTest, TheWindowProcessLoadsNoGlDriverAndThePageIsDrawn) {
  AppUnderTest app(bus.address(), AppSetup().withoutOwnVariables().pageScript("band-probe.js"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.waitForKind("bandShown", std::chrono::seconds(90))) << app.stderrText();
  auto window = app.windowId();
  ASSERT_TRUE(window) << app.stderrText();
  // Page (100, 240) lies in the band; the window's frame is narrower than the band is high.
  std::optional<unsigned long> pixel;
  EXPECT_TRUE(runMainLoopUntil([&] { return (pixel = windowPixel(*window, 100, 240)) == kBandColour; },
                               std::chrono::seconds(30)))
      << std::hex << pixel.value_or(0) << "\n" << app.stderrText();

  ASSERT_TRUE(app.running());
  for (const char* driver : {"libEGL_mesa", "libGLX_mesa", "swrast_dri", "libLLVM"}) {
    EXPECT_FALSE(app.hasMapped(driver)) << driver << " is mapped";
  }
  // No panel hosts status items here, so the process draws its tray icon itself: from the icon
  // drawn ahead of time, without an SVG renderer.
  EXPECT_FALSE(app.hasMapped("librsvg")) << "librsvg is mapped";
}

TEST_F(AppLaunchTest, NelmPinKeepsTheWindowAboveOnEveryWorkspace) {
  for (const std::optional<std::string>& pin : {std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(pin ? "NELM_PIN empty" : "NELM_PIN unset");
    // The previous instance has exited, but the bus may not have seen it go yet: a launch before
    // then would hand itself over to that instance and show no window of its own.
    ASSERT_TRUE(runMainLoopUntil([&] { return !nameHasOwner(bus.connection(), build::kAppId); },
                                 std::chrono::seconds(30)));
    AppUnderTest app(bus.address(), AppSetup().env("NELM_PIN", pin));
    ASSERT_TRUE(app.start());
    // A cold start beside other tests can take longer than one wait allows: the page first, then
    // the window, as the other window tests do.
    ASSERT_TRUE(app.waitForKind("started", std::chrono::seconds(90))) << app.stderrText();
    auto window = app.windowId();
    ASSERT_TRUE(window) << app.stderrText();
    std::string state = runTool("/usr/bin/xprop", {"-id", *window, "_NET_WM_STATE"}).value_or("");
    EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE") != std::string::npos, pin.has_value()) << state;
    EXPECT_EQ(state.find("_NET_WM_STATE_STICKY") != std::string::npos, pin.has_value()) << state;
  }
}

}  // namespace
}  // namespace nelm::test
