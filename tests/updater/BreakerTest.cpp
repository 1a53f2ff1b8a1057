// The failure breaker: its window, its trips, and the rollback to the previous extractor.

#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

// trips() counts this exact line in the whole log, which builds up across cases, so tests compare
// counts before and after.
constexpr const char* kTripLine = "[Nelm] extractor breaker tripped — forcing update check";

class BreakerTest : public UpdaterTest {
 protected:
  // The updater's folders exist before binFile() paths are written.
  BreakerTest() { ExtractorUpdater::ensureDirs(); }

  // Outcomes measured on the extractor installed now.
  void report(ExtractorUpdater& updater, const std::vector<bool>& outcomes) {
    // The installed file is read when report is called, so a file replaced before this call is the
    // one the outcomes count against.
    reportMeasuredOn(updater, outcomes, ExtractorUpdater::installedExtractor());
  }
  void reportMeasuredOn(ExtractorUpdater& updater, const std::vector<bool>& outcomes,
                        const std::optional<files::FileIdentity>& ranFile) {
    for (bool ok : outcomes) updater.recordExtractionOutcome(ok, ranFile);
    // The empty task is synced on the updater's work queue so that the window and log read
    // afterwards follow the recorded outcomes.
    updater.work().sync([] {});
  }
  std::vector<bool> window(ExtractorUpdater& updater) {
    std::vector<bool> copy;
    // The outcomes are copied inside a task on the work queue instead of being read from the test
    // thread.
    updater.work().sync([&] { copy = updater.outcomes(); });
    return copy;
  }
  long trips() {
    auto lines = logLines();
    return std::count(lines.begin(), lines.end(), std::string(kTripLine));
  }
  // bin/yt-dlp at `current` (recorded in the state) and bin/yt-dlp.prev printing `previous`.
  void installPair(const std::string& current, const std::string& previous, int previousExit = 0) {
    // The state records the current version with this file's sha256; serial 100 and epoch 42 are
    // values the rollback test expects a trip to leave unchanged.
    auto tool = makeFakeExtractor(binFile("yt-dlp"), current);
    makeFakeExtractor(binFile("yt-dlp.prev"), previous, previousExit);
    ExtractorState state;
    state.tools["yt-dlp"] = {current, tool.sha256};
    state.highestSerial = 100;
    state.lastCheckEpoch = 42;
    ExtractorUpdater::saveState(state);
  }

  MainThreadScope mainThread_;
};

// The window keeps the last five outcomes and a trip empties it. "T T T F F T" keeps T T F F T,
// two failures, so there is no trip; one more F makes T F F T F and trips. "F F T T T T F" keeps T
// T T T F. Six failures trip at the third and again at the sixth.
TEST_F(BreakerTest, ThreeFailuresAmongTheLastFiveTripOnTheFailureThatMakesThree) {
  struct Case {
    const char* label;
    std::vector<bool> outcomes;
    long trips;
    std::vector<bool> windowAfter;
  };
  const Case cases[] = {
      {"F F T T F", {false, false, true, true, false}, 1, {}},
      {"F F F", {false, false, false}, 1, {}},
      {"T F F T T F", {true, false, false, true, true, false}, 1, {}},
      {"T T T F F T", {true, true, true, false, false, true}, 0, {true, true, false, false, true}},
      {"T T T F F T F", {true, true, true, false, false, true, false}, 1, {}},
      {"F F T T T T F", {false, false, true, true, true, true, false}, 0, {true, true, true, true, false}},
      {"F F F F F F", {false, false, false, false, false, false}, 2, {}},  // three more after a trip
  };
  server_.stop();  // the forced checks find nothing
  makeFakeExtractor(binFile("yt-dlp"), "2026.07.02");  // no yt-dlp.prev: a trip changes no file
  // Each case has a fresh updater, so no window carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto updater = makeUpdater();
    const long before = trips();
    report(*updater, c.outcomes);
    EXPECT_EQ(trips() - before, c.trips);
    EXPECT_EQ(window(*updater), c.windowAfter);
  }
}

// An outcome counts only against the extractor file it was measured on: a file put in place since
// (even one with the same bytes) is judged on its own outcomes.
TEST_F(BreakerTest, OutcomesCountOnlyAgainstTheFileTheyWereMeasuredOn) {
  const auto replaceInstalled = [&] {
    // Writes the same bytes as a new file: identical content, different file, and 0755 keeps it
    // runnable.
    files::writeAtomically(binFile("yt-dlp"), files::readFile(binFile("yt-dlp")).value());
    files::setPermissions(binFile("yt-dlp"), 0755);
  };
  struct Case {
    const char* label;
    std::function<void(ExtractorUpdater&)> act;
    long trips;
    std::vector<bool> windowAfter;
  };
  const Case cases[] = {
      {"three failures of a file replaced before they are counted",
       [&](ExtractorUpdater& updater) {
         // The identity is captured before the replacement, so all three failures name a file that
         // is no longer installed and none is counted.
         const auto ranFile = ExtractorUpdater::installedExtractor();
         replaceInstalled();
         reportMeasuredOn(updater, {false, false, false}, ranFile);
       },
       0, {}},
      {"two failures, a new file, one failure of the new file",
       [&](ExtractorUpdater& updater) {
         report(updater, {false, false});
         replaceInstalled();
         // The two earlier failures belonged to the old file and leave the window, which holds
         // only the new file's failure.
         report(updater, {false});
       },
       0, {false}},
      {"failures without a measured file", [&](ExtractorUpdater& updater) {
         // With no measured file an outcome is not counted at all.
         reportMeasuredOn(updater, {false, false, false}, std::nullopt);
       },
       0, {}},
      {"three failures of the installed file", [&](ExtractorUpdater& updater) { report(updater, {false, false, false}); },
       1, {}},
  };
  server_.stop();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case reinstalls both files and rewrites the state before its own updater is made.
    installPair("2026.07.02", "2026.07.01", 1);  // a trip cannot roll back: yt-dlp.prev fails
    auto updater = makeUpdater();
    const long before = trips();
    c.act(*updater);
    EXPECT_EQ(trips() - before, c.trips);
    EXPECT_EQ(window(*updater), c.windowAfter);
  }
}

// A trip with the host down copies yt-dlp.prev over yt-dlp and keeps yt-dlp.prev. It drops yt-dlp
// from the state's tools, blocks the failing version, keeps serial and epoch, and posts
// NelmExtractorDidChange once.
TEST_F(BreakerTest, TripWhileOfflineRollsBackBlocksTheVersionAndALaterManifestClearsIt) {
  installPair("2026.07.02", "2026.07.01");
  const auto previousBytes = files::readFile(binFile("yt-dlp.prev"));
  int notices = 0;
  auto token = NotificationCenter::defaultCenter().addObserver("NelmExtractorDidChange",
                                                               [&](const std::optional<Value>&) { ++notices; });
  server_.stop();
  auto updater = makeUpdater();
  report(*updater, {false, false, false});

  EXPECT_EQ(logLines(), (std::vector<std::string>{kTripLine, "[Nelm] extractor rolled back from failing 2026.07.02"}));
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), previousBytes);
  EXPECT_EQ(files::readFile(binFile("yt-dlp.prev")), previousBytes);
  EXPECT_TRUE(files::isExecutable(binFile("yt-dlp")));
  EXPECT_TRUE(tmpEntries().empty());
  auto state = ExtractorUpdater::loadState();
  EXPECT_EQ(state.tools.count("yt-dlp"), 0u);
  EXPECT_EQ(state.blockedVersion, "2026.07.02");
  EXPECT_EQ(state.highestSerial, 100);
  EXPECT_EQ(state.lastCheckEpoch, 42);
  // The notice arrives through the main loop, so the loop is run until it does.
  EXPECT_TRUE(runMainLoopUntil([&] { return notices == 1; }));
  NotificationCenter::defaultCenter().removeObserver(token);

  // The host is back, still offering the blocked version: refused, state kept.
  LoopbackServer host;
  auto blocked = makeFakeExtractor(scratch_ / "v2", "2026.07.02");
  host.putFile("/tools/v2", blocked.path);
  const auto publishOn = [&](const std::string& manifest) {
    host.put(kPrimaryPath, manifest);
    host.put(std::string(kPrimaryPath) + ".sig", key_.sign(manifest));
  };
  // Serial 101 is above the state's 100, so only the blocked version makes this manifest be
  // refused.
  publishOn(manifestText(101, {toolEntry("2026.07.02", blocked, {host.url("/tools/v2")})}));
  auto later = makeUpdater([&](ExtractorUpdater::Settings& s) { s.manifestURLs = {host.url(kPrimaryPath)}; });
  const std::string stateBefore = files::readFile(ExtractorUpdater::stateURL()).value();
  runCheck(*later);
  EXPECT_EQ(logLines().back(), "[Nelm] extractor: install of yt-dlp failed: blocked — keeping last-good");
  EXPECT_EQ(files::readFile(ExtractorUpdater::stateURL()), stateBefore);
  // No download was made: the refusal comes from the manifest's version alone.
  EXPECT_EQ(host.requestCount("/tools/v2"), 0);

  // A manifest with a new version installs it and clears the block.
  auto v3 = makeFakeExtractor(scratch_ / "v3", "2026.07.03");
  host.putFile("/tools/v3", v3.path);
  // Serial 102 with a version other than the blocked one.
  publishOn(manifestText(102, {toolEntry("2026.07.03", v3, {host.url("/tools/v3")})}));
  runCheck(*later);
  state = ExtractorUpdater::loadState();
  EXPECT_EQ(state.blockedVersion, std::nullopt);
  EXPECT_EQ(state.tools["yt-dlp"].version, "2026.07.03");
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v3.path));
}

// The forced check succeeds here, so the trip line is the only log line, v3 is installed, nothing
// is blocked and the window is emptied.
TEST_F(BreakerTest, NoRollbackWhenTheForcedCheckInstallsANewVersion) {
  installPair("2026.07.02", "2026.07.01");
  auto v3 = serveTool("v3", "2026.07.03");
  publish(manifestText(101, {toolEntry("2026.07.03", v3, {server_.url("/tools/v3")})}));
  auto updater = makeUpdater();
  report(*updater, {false, false, false});
  EXPECT_EQ(logLines(), std::vector<std::string>{kTripLine});
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v3.path));
  EXPECT_EQ(ExtractorUpdater::loadState().blockedVersion, std::nullopt);
  EXPECT_TRUE(window(*updater).empty());
}

// In each case a rollback is impossible or has nothing to block, so the trip leaves yt-dlp and the
// state file byte for byte as they were and only empties the window.
TEST_F(BreakerTest, TripWithoutAUsablePreviousOrRecordedVersionOnlyForcesACheck) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"previous exits with 1", [&] { installPair("2026.07.02", "2026.07.01", 1); }},
      {"no previous file",
       [&] {
         installPair("2026.07.02", "2026.07.01");
         files::remove(binFile("yt-dlp.prev"));
       }},
      {"previous not executable",
       [&] {
         installPair("2026.07.02", "2026.07.01");
         files::setPermissions(binFile("yt-dlp.prev"), 0644);
       }},
      {"no recorded version (right after a rollback)",
       [&] {
         installPair("2026.07.02", "2026.07.01");
         // An empty state records no yt-dlp version.
         ExtractorUpdater::saveState(ExtractorState{});
       }},
  };
  server_.stop();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    const auto currentBytes = files::readFile(binFile("yt-dlp"));
    const auto stateBefore = files::readFile(ExtractorUpdater::stateURL());
    const auto linesBefore = logLines().size();
    auto updater = makeUpdater();
    report(*updater, {false, false, false});
    EXPECT_EQ(logLines().size(), linesBefore + 1);  // the trip line only
    EXPECT_EQ(files::readFile(binFile("yt-dlp")), currentBytes);
    EXPECT_EQ(files::readFile(ExtractorUpdater::stateURL()), stateBefore);
    EXPECT_TRUE(window(*updater).empty());
  }
}

// With an observer set, every outcome goes to it: no trip is logged and the window stays empty.
TEST_F(BreakerTest, OutcomeObserverTakesTheOutcomesInsteadOfTheBreaker) {
  auto updater = makeUpdater();
  std::atomic<int> failures = 0;
  updater->setOutcomeObserverForTesting([&](bool ok) { failures += ok ? 0 : 1; });
  report(*updater, {false, false, false});
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(trips(), 0);
  EXPECT_TRUE(window(*updater).empty());
}

}  // namespace
}  // namespace nelm::test
