// End to end: what the desktop's media controls (MPRIS) show while the real application plays,
// read by real clients on the application's private bus: playerctl for the position and the
// commands, a D-Bus client for Rate and for every PropertiesChanged and Seeked signal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "AppPlaybackFixture.h"
#include "tests/nowplaying/BusClient.h"

namespace nelm::test {
namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

std::string printed(const VariantPtr& value) {
  if (!value) return "(unreadable)";
  gchar* text = g_variant_print(value.get(), TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

class MediaControlsTest : public AppPlaybackTest {
 protected:
  // The clients listen before the application starts: no signal escapes them.
  void listen() { client = std::make_unique<BusClient>(bus.address(), "org.mpris.MediaPlayer2.nelm"); }

  // The position playerctl reads, in seconds (NaN when it printed none), with the times of the
  // call's start and end: the position was read somewhere between them.
  struct Reading {
    double seconds;
    std::chrono::steady_clock::time_point before;
    std::chrono::steady_clock::time_point after;
  };
  Reading position() {
    Reading reading{std::nan(""), std::chrono::steady_clock::now(), {}};
    auto printed = playerctl({"position"});
    reading.after = std::chrono::steady_clock::now();
    if (printed) reading.seconds = std::stod(*printed);
    return reading;
  }
  // The same through the D-Bus client, whose calls take far less time than starting playerctl.
  Reading busPosition() {
    Reading reading{std::nan(""), std::chrono::steady_clock::now(), {}};
    auto value = client->get(kPlayerInterface, "Position");
    reading.after = std::chrono::steady_clock::now();
    if (value) reading.seconds = static_cast<double>(g_variant_get_int64(value.get())) / 1e6;
    return reading;
  }
  // Runs the main loop (the client's signals come in through it) until playerctl prints `status`.
  bool statusBecomes(const std::string& status) {
    return runMainLoopUntil([&] {
      auto now = playerctl({"status"});
      return now && *now == status + "\n";
    }, kPlayTimeout);
  }
  std::unique_ptr<BusClient> client;
};

double seconds(std::chrono::steady_clock::duration time) { return std::chrono::duration<double>(time).count(); }

// At 2x the controls say 2x and count the position on at 2x; a queue holding the same file twice
// plays straight through: no Seeked at all, and each track has one id of its own from its start,
// with a length that is never 0.
TEST_F(MediaControlsTest, AtTwiceTheSpeedRateAndPositionTellTheTruthAndEachTrackHasOneId) {
  site = std::make_unique<MediaSite>(std::vector<SiteTrack>{SiteTrack{"tone.m4a", 14}},
                                     std::vector<SitePage>{SitePage{"page.html", "Tones", {"tone.m4a?n=1", "tone.m4a?n=2"}}});
  ASSERT_TRUE(site->ready());
  listen();
  start("playQueue", Value{{"page", site->address("page.html")}, {"press", "Play"}}, true, {},
        R"({"volume":1,"speed":2,"normalize":false,"levels":false})");
  ASSERT_TRUE(waitElapsedAtLeast(1)) << views() << app->stderrText();
  const size_t firstTrackAt = app->reports().size();

  EXPECT_EQ(printed(client->get(kPlayerInterface, "Rate")), "2.0");
  EXPECT_EQ(printed(client->get(kPlayerInterface, "MinimumRate")), "0.25");
  EXPECT_EQ(printed(client->get(kPlayerInterface, "MaximumRate")), "4.0");
  // Position moves on at Rate: over a second of the clock, two seconds on. A refresh from the
  // page meanwhile corrects it to the engine's clock, which on a busy machine may lag, so one
  // second without one is enough. Each reading was taken somewhere within its call.
  bool atRate = false;
  std::string seen;
  for (int attempt = 0; attempt < 5 && !atRate; ++attempt) {
    const Reading first = busPosition();
    settle(std::chrono::milliseconds(1000));
    const Reading second = busPosition();
    const double moved = second.seconds - first.seconds;
    atRate = moved >= 2 * seconds(second.before - first.after) - 0.02 &&
             moved <= 2 * seconds(second.after - first.before) + 0.02;
    seen += " " + std::to_string(first.seconds) + " -> " + std::to_string(second.seconds) + " in " +
            std::to_string(seconds(second.after - first.before)) + " s;";
  }
  EXPECT_TRUE(atRate) << seen;

  // The first track nears its end, the second one starts (its time from 0:0x again) and plays
  // to the queue's end.
  ASSERT_TRUE(waitElapsedAtLeast(12, firstTrackAt)) << views();
  const size_t nearEnd = app->reports().size();
  ASSERT_TRUE(waitFrom(nearEnd, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "elapsed" && entry["text"].is_string() &&
           secondsOf(entry["text"].get<std::string>()) >= 0 && secondsOf(entry["text"].get<std::string>()) <= 2;
  })) << views();
  ASSERT_TRUE(waitElapsedAtLeast(12, app->reports().size())) << views();
  ASSERT_TRUE(statusBecomes("Paused")) << views();  // the queue's end

  EXPECT_TRUE(client->seeks().empty()) << client->seeks().size() << " Seeked, the first at "
                                       << client->seeks().front() << " us";
  std::vector<std::string> ids;  // each track id once, in the order they appeared
  for (const auto& change : client->changes()) {
    const std::string id = trackIdIn(change);
    if (id.empty()) continue;
    EXPECT_EQ(change.find("'mpris:length': <int64 0>"), std::string::npos) << change;
    if (ids.empty() || ids.back() != id) ids.push_back(id);
  }
  ASSERT_EQ(ids.size(), 2u) << Value(client->changes()).dump();
  EXPECT_NE(ids[0], ids[1]) << "the same file played again kept its track id";
  const std::string metadata = printed(client->get(kPlayerInterface, "Metadata"));
  EXPECT_EQ(trackIdIn(metadata), ids[1]) << metadata;
  EXPECT_NE(metadata.find("'mpris:length': <int64 14"), std::string::npos) << metadata;
}

// Previous a few seconds in restarts the track, and a seek moves it: the controls hear of each
// at once, with one Seeked carrying the new position, and of the playback after it not at all.
// Paused, they stand where the engine stopped.
TEST_F(MediaControlsTest, ARestartAndASeekAreSeenAtOnceWithOneSeekedEach) {
  site = std::make_unique<MediaSite>(SiteTrack{"long.m4a", 60}, SiteTrack{"short.m4a", 5});
  ASSERT_TRUE(site->ready());
  listen();
  const Value params{{"page", site->address("page.html")}};
  app = std::make_unique<AppUnderTest>(bus.address(), AppSetup().pageScript("ui-driver.js").pageScript("media-driver.js")
                                                          .scriptText("nelmScenario(\"playQueueAndSeek\", " + params.dump() + ");\n"));
  ASSERT_TRUE(installSystemExtractor(app->folder() + "/data"));
  ASSERT_TRUE(app->start());
  ASSERT_TRUE(waitElapsedAtLeast(4)) << views() << app->stderrText();
  EXPECT_TRUE(client->seeks().empty()) << "Seeked while the track played straight on, at "
                                       << client->seeks().front() << " us";

  // Each step below counts only the signals from its own start on.
  const size_t atStart = client->seeks().size();
  ASSERT_TRUE(playerctl({"previous"}));
  ASSERT_TRUE(client->waitForSeeks(atStart + 1)) << views();
  const auto restartedAt = std::chrono::steady_clock::now();
  const size_t afterRestart = app->reports().size();
  EXPECT_LT(client->seeks()[atStart], 1000000) << "the restart was not announced at once";
  const Reading restarted = position();
  EXPECT_LE(restarted.seconds, 1 + seconds(restarted.after - restartedAt) + 0.5);
  // Past the page's next refresh, five seconds on: nothing more to announce.
  ASSERT_TRUE(waitElapsedAtLeast(7, afterRestart)) << views();
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(client->seeks().size(), atStart + 1) << "then at " << client->seeks().back() << " us";

  const size_t atSeek = client->seeks().size();
  const int target = shownSeconds() + 10;
  ASSERT_EQ(app->launchAgain({"nelm://seek-to=" + std::to_string(target)}), 0);  // a click on the bar
  ASSERT_TRUE(client->waitForSeeks(atSeek + 1)) << views();
  // The clock goes where the click sent it at once, not when the engine next reports.
  auto clicked = app->waitForKind("seekClicked", kPlayTimeout);
  ASSERT_TRUE(clicked) << views();
  EXPECT_NEAR(secondsOf((*clicked)["shown"].get<std::string>()), target, 1) << clicked->dump();
  const size_t afterSeek = app->reports().size();
  EXPECT_NEAR(client->seeks()[atSeek] / 1e6, target, 0.5);
  ASSERT_TRUE(waitElapsedAtLeast(target + 6, afterSeek)) << views();
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(client->seeks().size(), atSeek + 1) << "then at " << client->seeks().back() << " us";

  const size_t atPause = client->seeks().size();
  ASSERT_TRUE(playerctl({"pause"}));
  ASSERT_TRUE(statusBecomes("Paused"));
  settle(std::chrono::milliseconds(1500));  // the engine's last positions reach the page
  const Reading paused = position();
  EXPECT_EQ(static_cast<int>(std::floor(paused.seconds)), shownSeconds())
      << paused.seconds << " s paused; the page shows " << views();
  settle(std::chrono::milliseconds(1000));
  EXPECT_EQ(position().seconds, paused.seconds) << "the position moved while paused";
  EXPECT_EQ(client->seeks().size(), atPause) << "then at " << client->seeks().back() << " us";
}

}  // namespace
}  // namespace nelm::test
