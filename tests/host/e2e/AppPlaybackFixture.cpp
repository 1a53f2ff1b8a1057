/*
 * These are the helpers behind the playback fixture: starting the application with the page
 * driver, an optional extractor and optional stored settings, serving tracks from a MediaSite, and
 * waiting on the page's reports. `start` must run before any wait, because every wait reads
 * `app`'s reports. The `startOn` methods build the site first, then pass its address to `start` as
 * a scenario parameter or a launch argument. Waits rescan the report list from a given index on
 * each pass of the main loop, so passing the list's size taken at some moment ignores everything
 * reported before it.
 */
#include "AppPlaybackFixture.h"

#include <cstdio>
#include <variant>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"

namespace nelm::test {

namespace {

// The page's driver (ui-driver.js) with `scenario` started on `params`.
AppSetup driven(const std::string& scenario, const Value& params) {
  // `dump` turns both values into script literals, so scenario "x" with {"page":"p"} yields
  // `nelmScenario("x", {"page":"p"});`.
  return AppSetup().pageScript("ui-driver.js").scriptText("nelmScenario(" + Value(scenario).dump() + ", " + params.dump() + ");\n");
}

}  // namespace

std::string playAddress(const std::string& url) {
  // No reserved characters are allowed and UTF-8 is not kept, so the url's ':', '/', '?' and '&'
  // are percent-encoded too, and the whole url stays one value of `v`.
  gchar* escaped = g_uri_escape_string(url.c_str(), nullptr, FALSE);
  std::string address = std::string("nelm://play?v=") + escaped;
  g_free(escaped);
  return address;
}

bool isView(const Value& entry, const std::string& name, const std::string& prefix) {
  // `rfind(prefix, 0) == 0` is a starts-with test; a non-string text never matches.
  return entry["kind"] == "view" && entry["name"] == name && entry["text"].is_string() &&
         entry["text"].get<std::string>().rfind(prefix, 0) == 0;
}

int secondsOf(const std::string& text) {
  int minutes = 0;
  int seconds = 0;
  // Both numbers must parse: "1:05" gives 65, "0:04 / 0:04" reads only the first time and gives 4,
  // and "--" gives -1.
  return std::sscanf(text.c_str(), "%d:%d", &minutes, &seconds) == 2 ? minutes * 60 + seconds : -1;
}

void AppPlaybackTest::SetUp() { ASSERT_TRUE(sound.ready()); }

void AppPlaybackTest::start(const std::string& scenario, const Value& params, bool withExtractor,
                            std::vector<std::string> args, const std::string& storedSettings) {
  // The application object exists before these writes because its folder is where the extractor
  // and the settings go, and both must be in place before `app->start()`.
  app = std::make_unique<AppUnderTest>(bus.address(), driven(scenario, params).args(std::move(args)));
  if (withExtractor) {
    ASSERT_TRUE(installSystemExtractor(app->folder() + "/data"));
  }
  // An empty string writes no settings file, so the application starts from its defaults.
  if (!storedSettings.empty()) {
    ASSERT_TRUE(files::createDirectories(app->folder() + "/data/Nelm"));
    ASSERT_TRUE(files::writeInPlace(app->folder() + "/data/Nelm/settings.json", storedSettings));
  }
  ASSERT_TRUE(app->start());
}

void AppPlaybackTest::startOnPage(const std::string& scenario, SiteTrack first, SiteTrack second, bool slowSecond) {
  site = std::make_unique<MediaSite>(std::move(first), std::move(second), slowSecond);
  ASSERT_TRUE(site->ready());
  start(scenario, Value{{"page", site->address("page.html")}}, true);
}

void AppPlaybackTest::startOnStreamStuckAtZero(const std::string& scenario) {
  site = std::make_unique<MediaSite>(SiteTrack{"index-last.m4a", 60, true}, SiteTrack{"other.m4a", 1});
  ASSERT_TRUE(site->ready());
  start(scenario, Value{{"loadTimeoutMs", 5000}}, true, {playAddress(site->address("norange/index-last.m4a"))});
}

void AppPlaybackTest::startOnHeldStream(const std::string& scenario, int loadTimeoutMs) {
  site = std::make_unique<MediaSite>(SiteTrack{"late.m4a", 30}, SiteTrack{"other.m4a", 1});
  ASSERT_TRUE(site->ready());
  start(scenario, Value{{"loadTimeoutMs", loadTimeoutMs}}, true, {playAddress(site->address("held/late.m4a"))});
}

void AppPlaybackTest::expectPlayToLoadAndFailAgain() {
  // The driver presses "Play" right after its "failed" report: what follows may be in before the
  // test looks, so it looks from that report on.
  auto all = app->reports();
  // This ends just past the last "failed" report, or stays 0 when there is none, so both waits
  // look only at later reports.
  size_t before = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["kind"] == "failed") before = i + 1;
  }
  ASSERT_TRUE(waitFrom(before, [](const Value& entry) { return isView(entry, "status", "Loading"); }))
      << app->stderrText();
  EXPECT_TRUE(waitFrom(before, [](const Value& entry) { return isView(entry, "status", "Cannot play"); }))
      << app->stderrText();
}

void AppPlaybackTest::expectPlaying(const std::string& title) {
  ASSERT_TRUE(waitView("track", [&](const std::string& text) { return text == title; }))
      << Value(app->reportsOf("view")).dump() << app->stderrText();
  ASSERT_TRUE(waitElapsedAtLeast(1)) << Value(app->reportsOf("view")).dump() << app->stderrText();
  // The sink is recorded for 0.3 s, and anything above -40 dB counts as sound.
  auto level = sinkLevel(0.3);
  ASSERT_TRUE(level);
  EXPECT_GT(*level, -40.0) << "no sound reached the sink";
}

std::optional<Value> AppPlaybackTest::waitView(const std::string& name,
                                               const std::function<bool(const std::string&)>& match,
                                               std::chrono::milliseconds timeout) {
  return app->waitForReport([&](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == name && entry["text"].is_string() &&
           match(entry["text"].get<std::string>());
  }, timeout);
}

std::optional<Value> AppPlaybackTest::waitElapsedAtLeast(int seconds, size_t from) {
  return waitFrom(from, [seconds](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "elapsed" && entry["text"].is_string() &&
           secondsOf(entry["text"].get<std::string>()) >= seconds;
  });
}

std::optional<Value> AppPlaybackTest::waitFrom(size_t from, const std::function<bool(const Value&)>& match,
                                               std::chrono::milliseconds timeout) {
  std::optional<Value> found;
  // The predicate is run again each pass; `found` stays empty if the timeout ends the loop.
  runMainLoopUntil([&] {
    auto all = app->reports();
    for (size_t i = from; i < all.size(); ++i) {
      if (match(all[i])) {
        found = all[i];
        return true;
      }
    }
    return false;
  }, timeout);
  return found;
}

int AppPlaybackTest::shownSeconds() const {
  int shown = -1;
  for (const auto& entry : app->reportsOf("view")) {
    // The last "elapsed" report wins, so an unparsable latest text yields -1 even when earlier
    // ones parsed.
    if (entry["name"] == "elapsed" && entry["text"].is_string()) shown = secondsOf(entry["text"].get<std::string>());
  }
  return shown;
}

std::optional<std::string> AppPlaybackTest::playerctl(std::vector<std::string> args) {
  // `env` sets the private bus address for playerctl alone, and `--player=nelm` targets the
  // application's media controls.
  args.insert(args.begin(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "/usr/bin/playerctl", "--player=nelm"});
  auto result = runChild("/usr/bin/env", args, ChildOptions{.timeout = std::chrono::seconds(30)});
  auto* done = std::get_if<ChildResult>(&result);
  // Any other alternative of the result, or an unsuccessful end, gives nothing.
  if (!done || !done->end.succeeded()) return std::nullopt;
  return done->out;
}

bool AppPlaybackTest::sinkSilent(double seconds) {
  auto level = sinkLevel(seconds);
  EXPECT_TRUE(level) << "cannot record the sink";
  // A failed recording records a test failure and also counts as not silent.
  return level && *level < -60.0;
}

}  // namespace nelm::test
