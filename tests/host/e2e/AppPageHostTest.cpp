// End to end: what the application hands its page beyond the modules (bundled fonts, the host's
// values) and what the page may open outside itself.
#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AppUnderTest.h"
#include "AppWorld.h"
#include "Platform/Files.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"

namespace nelm::test {
namespace {

class AppPageHostTest : public AppWorldTest {};

TEST_F(AppPageHostTest, TheBundledFaceIsUsedInThePage) {
  AppUnderTest app(bus.address(), AppSetup().pageScript("font-probe.js"));
  ASSERT_TRUE(app.start());
  auto fonts = app.waitForKind("fonts");
  ASSERT_TRUE(fonts) << app.stderrText();
  SCOPED_TRACE(fonts->dump());
  EXPECT_GE((*fonts)["loaded"].get<int>(), 1);
  EXPECT_EQ((*fonts)["available"], true);
  // DejaVu Sans Mono advances every glyph by 1233/2048 of the font size; the serif fallback is
  // proportional, so a narrow and a wide string only match in the bundled face.
  double advance = 10 * (*fonts)["size"].get<double>() * 1233 / 2048;
  EXPECT_NEAR((*fonts)["bundledNarrow"].get<double>(), advance, 1.0);
  EXPECT_NEAR((*fonts)["bundledWide"].get<double>(), advance, 1.0);
  EXPECT_LT((*fonts)["serifNarrow"].get<double>() + 20, (*fonts)["serifWide"].get<double>());
}

struct HostCase {
  const char* name;
  bool dataHomeSet;  // else XDG_DATA_HOME is unset and HOME is the test's folder "home"
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

class HostValuesTest : public AppPageHostTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostValuesTest, NelmHostNamesTheManagedExtractor) {
  TempDir home;
  AppSetup setup = AppSetup().pageScript("host-probe.js");
  if (!GetParam().dataHomeSet) setup.env("XDG_DATA_HOME", std::nullopt).env("HOME", home.path());
  AppUnderTest app(bus.address(), std::move(setup));
  std::string expected = GetParam().dataHomeSet ? app.folder() + "/data/Nelm/bin/yt-dlp"
                                                : home.path() + "/.local/share/Nelm/bin/yt-dlp";
  ASSERT_TRUE(app.start());
  auto host = app.waitForKind("host");
  ASSERT_TRUE(host) << app.stderrText();
  EXPECT_EQ((*host)["present"], "object");
  EXPECT_EQ((*host)["extractorPath"], expected);
  EXPECT_EQ((*host)["afterChanges"], expected);
  EXPECT_EQ((*host)["frozen"], true);
}

INSTANTIATE_TEST_SUITE_P(DataFolder, HostValuesTest,
                         ::testing::Values(HostCase{"XdgDataHome", true}, HostCase{"HomeWithoutXdgDataHome", false}),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// A stand-in for the desktop's web browser: the default handler of http addresses in the
// application's own data and config folders, which writes each address it is given to `record`
// and the environment it was started with to `environmentRecord`.
void installFakeBrowser(const AppUnderTest& app, const std::string& record, const std::string& environmentRecord) {
  std::string applications = app.folder() + "/data/applications";
  ASSERT_TRUE(files::createDirectories(applications));
  writeExecutable(app.folder() + "/fake-browser",
                  "#!/bin/sh\nenv > '" + environmentRecord + "'\necho \"$1\" >> '" + record + "'\n");
  ASSERT_TRUE(files::writeInPlace(applications + "/nelm-test-browser.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + app.folder() +
                                      "/fake-browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
  ASSERT_TRUE(files::writeInPlace(app.folder() + "/config/mimeapps.list",
                                  "[Default Applications]\nx-scheme-handler/http=nelm-test-browser.desktop\n"
                                  "x-scheme-handler/https=nelm-test-browser.desktop\n"));
}

// The value of `name` in the output of env, or nothing when it is not there.
std::optional<std::string> environmentValue(const std::string& envOutput, const std::string& name) {
  std::string text = "\n" + envOutput;
  auto at = text.find("\n" + name + "=");
  if (at == std::string::npos) return std::nullopt;
  auto start = at + name.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

struct BrowserCase {
  const char* name;
  std::optional<std::string> userGdkGl;  // GDK_GL as the user set it, or unset
};

void PrintTo(const BrowserCase& c, std::ostream* out) { *out << c.name; }

class OutsideAddressTest : public AppPageHostTest, public ::testing::WithParamInterface<BrowserCase> {};

// The browser also gets the user's environment: none of the rendering choices the application
// made for its own process, but whatever the user had set.
TEST_P(OutsideAddressTest, OnlyAClickOpensAnOutsideAddress) {
  const BrowserCase& c = GetParam();
  AppUnderTest app(bus.address(),
                   AppSetup().withoutOwnVariables().env("GDK_GL", c.userGdkGl).pageScript("link-probe.js"));
  std::string record = app.folder() + "/opened.txt";
  std::string environmentRecord = app.folder() + "/browser-environment.txt";
  installFakeBrowser(app, record, environmentRecord);
  ASSERT_TRUE(app.start());
  auto ready = app.waitForKind("linksReady");
  ASSERT_TRUE(ready) << app.stderrText();
  EXPECT_EQ((*ready)["unclickedOpened"], false);
  // An address handed over by a second launch reaches a listener, which tries to open a window.
  ASSERT_TRUE(app.waitForKind("started"));
  EXPECT_EQ(app.launchAgain({"nelm://search?q=x"}), 0);
  ASSERT_TRUE(app.waitForKind("urlTried")) << app.stderrText();

  ASSERT_TRUE(app.click(100, (*ready)["openerY"].get<int>()));
  auto opened = [&] { return files::readFile(record).value_or(""); };
  ASSERT_TRUE(runMainLoopUntil([&] { return opened().find("clicked-open") != std::string::npos; },
                               std::chrono::seconds(30)))
      << opened() << app.stderrText();
  // The attempts without a click came first; none of them reached the browser.
  EXPECT_EQ(opened(), "http://127.0.0.1:9/clicked-open\n");
  EXPECT_TRUE(app.running());

  std::string environment = files::readFile(environmentRecord).value_or("");
  SCOPED_TRACE(environment);
  // The record is the browser's environment, which the application passed on.
  EXPECT_EQ(environmentValue(environment, "XDG_CONFIG_HOME"), app.folder() + "/config");
  for (const char* name : kOwnVariables) {
    std::optional<std::string> expected = std::string(name) == "GDK_GL" ? c.userGdkGl : std::nullopt;
    EXPECT_EQ(environmentValue(environment, name), expected) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(BrowserEnvironment, OutsideAddressTest,
                         ::testing::Values(BrowserCase{"NothingSetByTheUser", std::nullopt},
                                           BrowserCase{"GdkGlSetByTheUser", "disable"}),
                         [](const ::testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

// A click on a band without a handler earns nothing for the page's other code: listeners that
// settlements and Linking addresses run a moment later cannot open anything with it, while a
// click on a band whose own handler opens an address still does.
TEST_F(AppPageHostTest, OnlyTheClickedHandlerMayOpenAnOutsideAddress) {
  AppUnderTest app(bus.address(), AppSetup().pageScript("link-probe.js").pageScript("ride-probe.js"));
  std::string record = app.folder() + "/opened.txt";
  installFakeBrowser(app, record, app.folder() + "/browser-environment.txt");
  ASSERT_TRUE(app.start());
  auto links = app.waitForKind("linksReady");
  auto ride = app.waitForKind("rideReady");
  ASSERT_TRUE(links && ride) << app.stderrText();
  ASSERT_TRUE(app.waitForKind("started"));

  ASSERT_TRUE(app.click(100, (*ride)["emptyY"].get<int>()));
  ASSERT_TRUE(app.waitForKind("rideTried")) << app.stderrText();
  EXPECT_EQ(app.launchAgain({"nelm://search?q=x"}), 0);
  ASSERT_TRUE(app.waitForKind("urlTried")) << app.stderrText();

  ASSERT_TRUE(app.click(100, (*links)["openerY"].get<int>()));
  auto opened = [&] { return files::readFile(record).value_or(""); };
  ASSERT_TRUE(runMainLoopUntil([&] { return opened().find("clicked-open") != std::string::npos; },
                               std::chrono::seconds(30)))
      << opened() << app.stderrText();
  EXPECT_EQ(opened(), "http://127.0.0.1:9/clicked-open\n") << app.stderrText();
}

// While steady events stream into the page (as during playback), every click on a link opens its
// address, though the click's own handler runs while the scripts of those events are on their way;
// a listener of those events that opens from a timer once the click has been handled opens nothing.
TEST_F(AppPageHostTest, EveryClickOnALinkOpensWhileEventsStreamIn) {
  AppUnderTest app(bus.address(), AppSetup().pageScript("steady-link-probe.js"));
  std::string record = app.folder() + "/opened.txt";
  installFakeBrowser(app, record, app.folder() + "/browser-environment.txt");
  ASSERT_TRUE(app.start());
  auto ready = app.waitForKind("steadyReady");
  ASSERT_TRUE(ready) << app.stderrText();
  ASSERT_TRUE(app.waitForKind("started"));
  auto opened = [&] {
    std::vector<std::string> lines;
    std::string text = files::readFile(record).value_or("");
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  };

  constexpr int kClicks = 100;
  for (int i = 1; i <= kClicks; ++i) {
    ASSERT_TRUE(app.click(100, (*ready)["linkY"].get<int>()));
    // A press that came before the page has said the one before it handled would have its grant
    // ended by that word: a user's clicks are never that close.
    for (const char* kind : {"linkClicked", "linkReleased"}) {
      ASSERT_TRUE(app.waitForReport([&](const Value& r) { return r.value("kind", "") == kind && r.value("n", 0) == i; }))
          << "click " << i << " did not reach the link";
    }
  }
  runMainLoopUntil([&] { return opened().size() >= kClicks; }, std::chrono::seconds(60));
  EXPECT_EQ(opened(), std::vector<std::string>(kClicks, "http://127.0.0.1:9/steady-link")) << app.stderrText();

  ASSERT_TRUE(app.click(100, (*ready)["emptyY"].get<int>()));
  ASSERT_TRUE(app.waitForKind("timerTried")) << app.stderrText();
  // One more opening of the link, asked for after the timers' attempts, marks where they would be.
  ASSERT_TRUE(app.click(100, (*ready)["linkY"].get<int>()));
  ASSERT_TRUE(runMainLoopUntil([&] { return opened().size() > kClicks; }, std::chrono::seconds(30)));
  EXPECT_EQ(opened(), std::vector<std::string>(kClicks + 1, "http://127.0.0.1:9/steady-link"))
      << "a timer after the click opened an address";
}

struct AddressCase {
  const char* name;
  std::string argument;
  std::string url;  // as the page receives it
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.argument; }

class AddressTest : public AppPageHostTest, public ::testing::WithParamInterface<AddressCase> {};

// Command-line arguments reach Linking as GIO's URIs: a file path as a percent-encoded file://
// address, any address with a scheme exactly as it was given, at launch and from a second launch.
TEST_P(AddressTest, ArgumentsReachThePageAsUris) {
  const AddressCase& c = GetParam();
  AppUnderTest app(bus.address(), AppSetup().args({c.argument}));
  ASSERT_TRUE(app.start());
  auto initial = app.waitForKind("initialURL");
  ASSERT_TRUE(initial) << app.stderrText();
  EXPECT_EQ((*initial)["url"], c.url);
  EXPECT_EQ(app.launchAgain({c.argument}), 0);
  auto later = app.waitForKind("url");
  ASSERT_TRUE(later) << app.stderrText();
  EXPECT_EQ((*later)["url"], c.url);
}

std::string currentDir() {
  std::unique_ptr<char, decltype(&g_free)> dir(g_get_current_dir(), g_free);
  return dir.get();
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, AddressTest,
    ::testing::Values(
        AddressCase{"AbsoluteFile", "/music/My Song #1 (live).m4a", "file:///music/My%20Song%20%231%20(live).m4a"},
        AddressCase{"NonAsciiFile", "/music/Café.m4a", "file:///music/Caf%C3%A9.m4a"},
        AddressCase{"RelativeFile", "song.m4a", "file://" + currentDir() + "/song.m4a"},
        AddressCase{"PlayAddress", "nelm://play?v=dQw4w9WgXcQ", "nelm://play?v=dQw4w9WgXcQ"},
        AddressCase{"SearchAddress", "nelm://search?q=caf%C3%A9%20music&n=5#top", "nelm://search?q=caf%C3%A9%20music&n=5#top"},
        AddressCase{"SearchWithABlank", "nelm://search?q=lo fi", "nelm://search?q=lo fi"},
        AddressCase{"WebAddress", "https://www.youtube.com/watch?v=abc&list=PL1", "https://www.youtube.com/watch?v=abc&list=PL1"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
