// End to end: tracks that cannot be played. The engine's refusal shows at once and the queue goes
// on; a stream that opens but never moves is given up by the load timer and stays silent; "Play"
// tries a failed track again.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "AppPlaybackFixture.h"
#include "Platform/Files.h"

namespace nelm::test {
namespace {

struct FailedLoadCase {
  const char* name;
  std::function<std::string(const MediaSite&)> argument;
  const char* status;  // how the status line begins
  // The engine itself refuses it, at once: the status line says the same again before "Loading…"
  // is ever drawn, so the second try shows in a second error of the engine.
  bool refusedByEngine;
};
void PrintTo(const FailedLoadCase& c, std::ostream* os) { *os << c.name; }

class FailedLoadTest : public AppPlaybackTest, public ::testing::WithParamInterface<FailedLoadCase> {};

// A load that fails while another track plays: the transport stands at "Play" and 0:00, says why,
// and "Play" tries the track again.
TEST_P(FailedLoadTest, AFailedLoadSaysSoAndPlayTriesAgain) {
  MediaSite site({"song.m4a", 30}, {"other.m4a", 1});
  ASSERT_TRUE(site.ready());
  start("retryAfterFailure", Value::object(), true, {site.file("song.m4a")});
  ASSERT_TRUE(waitElapsedAtLeast(1)) << app->stderrText();

  ASSERT_EQ(app->launchAgain({GetParam().argument(site)}), 0);
  auto failed = app->waitForKind("failed", kPlayTimeout);
  ASSERT_TRUE(failed) << app->stderrText();
  EXPECT_EQ((*failed)["button"], "Play");
  EXPECT_EQ((*failed)["elapsed"], "0:00 / \u2013");
  const std::string status = (*failed)["status"];
  EXPECT_EQ(status.rfind(GetParam().status, 0), 0u) << status;

  // "Play" loads it again, and it fails again.
  if (GetParam().refusedByEngine) {
    EXPECT_TRUE(runMainLoopUntil([&] { return app->reportsOf("engineError").size() >= 2; }, kPlayTimeout))
        << Value(app->reportsOf("engineError")).dump();
  } else {
    expectPlayToLoadAndFailAgain();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedLoadTest,
    ::testing::Values(
        // The extractor finds nothing there.
        FailedLoadCase{"missingPage", [](const MediaSite& site) { return playAddress(site.address("missing.m4a")); },
                       "Cannot play: ", false},
        // The engine finds nothing there, at once.
        FailedLoadCase{"missingFile", [](const MediaSite& site) { return site.file("missing.m4a"); },
                       "Cannot play: loading failed", true}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& info) { return info.param.name; });

// A server without byte ranges cannot give the engine the audio of a file whose index comes last:
// the engine reports position 0 (often with the duration) and ends the file with its error. The
// transport says so with the engine's words, and "Play" tries again.
TEST_F(AppPlaybackTest, AStreamThatNeverLeavesZeroIsAFailedLoad) {
  startOnStreamStuckAtZero("retryAfterFailure");

  auto failed = app->waitForKind("failed", kPlayTimeout);
  ASSERT_TRUE(failed) << Value(app->reportsOf("view")).dump() << app->stderrText();
  EXPECT_EQ((*failed)["button"], "Play");
  const std::string elapsed = (*failed)["elapsed"];
  EXPECT_EQ(elapsed.rfind("0:00 / ", 0), 0u) << elapsed;
  EXPECT_NE((*failed)["status"].get<std::string>().find("no audio or video data played"), std::string::npos)
      << failed->dump();
  expectPlayToLoadAndFailAgain();
}

// Paused while it loads, a track waits for the user, however long, and is not reported as failed;
// "Play" plays it, and the load timer counts again from there.
TEST_F(AppPlaybackTest, PausingALoadingTrackHoldsItsLoadTimerAndPlayResumesIt) {
  startOnHeldStream("pauseWhileLoading", 5000);
  auto paused = app->waitForKind("paused", kPlayTimeout);
  ASSERT_TRUE(paused) << Value(app->reportsOf("view")).dump() << app->stderrText();
  EXPECT_EQ((*paused)["status"], "Loading\u2026");
  // The page presses "Play" right after its report: what follows may be in before the test looks.
  auto reports = app->reports();
  size_t before = 0;
  while (before < reports.size() && reports[before]["kind"] != "paused") ++before;
  ASSERT_TRUE(waitFrom(before, [](const Value& entry) { return isView(entry, "button", "Pause"); }))
      << Value(app->reportsOf("view")).dump() << app->stderrText();
  EXPECT_TRUE(waitFrom(before, [](const Value& entry) { return isView(entry, "status", "Cannot play: no sound arrived"); }))
      << app->stderrText();
}

// A queued track that cannot be played (its address serves bytes that are no audio) says so as
// soon as the engine finds out, not after the load timer's 30 s, and the queue goes on with the
// next track, which plays.
TEST_F(AppPlaybackTest, AQueuedTrackThatCannotBePlayedSaysSoAtOnceAndTheNextOnePlays) {
  site = std::make_unique<MediaSite>(SiteTrack{"first.m4a", 2}, SiteTrack{"second.m4a", 30});
  ASSERT_TRUE(site->ready());
  ASSERT_TRUE(writeRandomBytes(site->file("first.m4a")));
  start("failThenNext", Value{{"page", site->address("page.html")}}, true);
  auto queued = app->waitForKind("queued", kPlayTimeout);
  ASSERT_TRUE(queued) << app->stderrText();
  const std::string second = (*queued)["titles"][1];

  auto failed = app->waitForKind("cannotPlay", kPlayTimeout);
  ASSERT_TRUE(failed) << Value(app->reportsOf("view")).dump() << app->stderrText();
  ASSERT_FALSE((*failed)["sinceEngineErrorMs"].is_null()) << "the engine's error never reached the page";
  EXPECT_LT((*failed)["sinceEngineErrorMs"].get<double>(), 2000) << failed->dump();
  EXPECT_LT((*failed)["sincePlayMs"].get<double>(), 25000) << "the load timer ran out first: " << failed->dump();
  const std::string status = (*failed)["status"];
  EXPECT_EQ(status.rfind("Cannot play: unrecognized file format", 0), 0u) << status;

  ASSERT_NO_FATAL_FAILURE(expectPlaying(second));
}

// A stream that answers but holds its data back is given up by the load timer. The engine must
// stay silent when the data arrives after that: the page shows "Play", and "Play" starts the
// track afresh rather than pausing a track that sounds behind its back.
TEST_F(AppPlaybackTest, AStalledLoadGivenUpStaysSilentWhenItsDataArrivesLate) {
  startOnHeldStream("giveUpAndWatch", 3000);
  auto failed = app->waitForKind("failed", kPlayTimeout);
  ASSERT_TRUE(failed) << Value(app->reportsOf("view")).dump() << app->stderrText();
  EXPECT_EQ((*failed)["button"], "Play");
  EXPECT_NE((*failed)["status"].get<std::string>().find("no sound arrived"), std::string::npos) << failed->dump();

  ASSERT_TRUE(files::writeInPlace(site->file("late.m4a.release"), ""));
  ASSERT_TRUE(runMainLoopUntil([&] { return files::exists(site->file("late.m4a.sent")); }, kPlayTimeout));
  // The engine has its data now; had it been left playing, it would sound within a second.
  runMainLoopUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(sinkSilent(2.0)) << "the track given up sounds";
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));  // reports under way
  EXPECT_TRUE(app->reportsOf("moved").empty()) << "the engine played on: " << Value(app->reportsOf("moved")).dump();
  auto views = app->reportsOf("view");
  std::string button;
  for (const auto& entry : views) {
    if (entry["name"] == "button") button = entry["text"];
  }
  EXPECT_EQ(button, "Play");
}

// While a track loads nothing sounds yet: the media controls do not say "Playing" and their
// position stands; once the sound moves they say "Playing".
TEST_F(AppPlaybackTest, TheMediaControlsSayPlayingOnlyOnceTheSoundMoves) {
  startOnHeldStream("watchLoading", 60000);
  ASSERT_TRUE(app->waitForKind("loading", kPlayTimeout)) << Value(app->reportsOf("view")).dump() << app->stderrText();
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(500));  // what the page said is on the bus
  auto status = playerctl({"status"});
  ASSERT_TRUE(status);
  EXPECT_NE(*status, "Playing\n");
  runMainLoopUntil([] { return false; }, std::chrono::seconds(2));
  auto position = playerctl({"position"});
  ASSERT_TRUE(position);
  EXPECT_LT(std::stod(*position), 0.5) << "a position counted while nothing plays";

  ASSERT_TRUE(files::writeInPlace(site->file("late.m4a.release"), ""));
  ASSERT_TRUE(waitElapsedAtLeast(1)) << Value(app->reportsOf("view")).dump() << app->stderrText();
  EXPECT_TRUE(runMainLoopUntil([&] {
    auto now = playerctl({"status"});
    return now && *now == "Playing\n";
  }, kPlayTimeout));
}

}  // namespace
}  // namespace nelm::test
