// When checks run: the throttle, the launch check, network reports and checks on demand.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

class SchedulingTest : public UpdaterTest {
 protected:
  SchedulingTest() {
    ExtractorUpdater::ensureDirs();
    publish(manifestText(100, {}));
  }

  // An updater whose random draw is `draw_` and whose monitor is `monitor_`.
  std::shared_ptr<ExtractorUpdater> makeScheduledUpdater() {
    return makeUpdater([this](ExtractorUpdater::Settings& settings) {
      settings.drawThrottleJitter = [this] {
        ++draws_;
        return draw_.load();
      };
      settings.makePathMonitor = [this] {
        auto monitor = std::make_unique<ManualNetworkMonitor>();
        monitor_ = monitor.get();
        return monitor;
      };
    });
  }
  void recordLastCheck(double epoch) {
    ExtractorState state;
    state.lastCheckEpoch = epoch;
    ExtractorUpdater::saveState(state);
  }
  void installSomeExtractor() { makeFakeExtractor(binFile("yt-dlp"), "2026.07.01"); }
  // Waits until everything queued so far on the updater's queue has run.
  void drain(ExtractorUpdater& updater) { updater.work().sync([] {}); }
  int checks() const { return server_.requestCount(kPrimaryPath); }

  std::atomic<double> draw_ = 0;
  std::atomic<int> draws_ = 0;
  ManualNetworkMonitor* monitor_ = nullptr;
};

TEST_F(SchedulingTest, ThrottleNeedsTwentyOneToTwentyFourHoursDependingOnTheDraw) {
  auto updater = makeScheduledUpdater();
  struct Case {
    const char* label;
    std::optional<double> secondsAgo;  // nothing: no state file
    double draw;
    bool passes;
  };
  const Case cases[] = {
      {"20 hours, largest draw", 20 * 3600, 10800, false},
      {"just under 21 hours, largest draw", 75599.5, 10800, false},
      {"21 hours, largest draw", 75600, 10800, true},
      {"21 hours, no draw", 75600, 0, false},
      {"22 hours, draw 7200", 22 * 3600, 7200, true},
      {"22 hours, draw 3600", 22 * 3600, 3600, false},
      {"24 hours, no draw", 86400, 0, true},
      // The clock was set back (or the state came from a clock that ran ahead): counting from a
      // future date would turn throttled checks off until the clock got there.
      {"an hour in the future", -3600, 10800, true},
      {"a year in the future", -365 * 86400.0, 0, true},
      {"no state file", std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    files::remove(ExtractorUpdater::stateURL(), true);
    if (c.secondsAgo) recordLastCheck(kFixedNow - *c.secondsAgo);
    draw_ = c.draw;
    const int drawsBefore = draws_;
    bool passes = false;
    updater->work().sync([&] { passes = updater->throttlePasses(); });
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(draws_, drawsBefore + 1);  // a fresh draw for every test
  }
}

TEST_F(SchedulingTest, LaunchCheckRunsAtOnceWithoutAnExtractorAndThrottledWithOne) {
  auto updater = makeScheduledUpdater();
  recordLastCheck(kFixedNow - 3600);  // checked an hour ago
  updater->prefetchAtLaunch();
  drain(*updater);
  EXPECT_EQ(checks(), 1);  // nothing installed: no throttle
  EXPECT_EQ(draws_, 0);

  installSomeExtractor();
  recordLastCheck(kFixedNow - 3600);
  updater->prefetchAtLaunch();  // a second call queues another launch check only
  drain(*updater);
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(draws_, 1);
  EXPECT_EQ(monitor_->starts(), 1);

  recordLastCheck(kFixedNow - 86400);
  updater->prefetchAtLaunch();
  drain(*updater);
  EXPECT_EQ(checks(), 2);
}

// An extractor that is not the file the state records (the run command's seed copied one in its
// place) is checked at launch at once, so the recorded release comes back without waiting a day.
TEST_F(SchedulingTest, LaunchCheckRunsAtOnceWhenTheExtractorIsNotTheRecordedFile) {
  installSomeExtractor();
  const std::string digest = digestOf(binFile("yt-dlp"));
  struct Case {
    const char* label;
    std::optional<std::string> recorded;
    bool atOnce;
  };
  const Case cases[] = {
      {"the recorded file", digest, false},
      {"another file than the recorded one", std::string(64, 'a'), true},
      {"nothing recorded", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExtractorState state;
    state.lastCheckEpoch = kFixedNow - 3600;  // checked an hour ago
    if (c.recorded) state.tools["yt-dlp"] = {"2026.07.01", *c.recorded};
    ExtractorUpdater::saveState(state);
    server_.clearRequests();
    auto updater = makeScheduledUpdater();
    updater->prefetchAtLaunch();
    drain(*updater);
    EXPECT_EQ(checks(), c.atOnce ? 1 : 0);
  }
}

TEST_F(SchedulingTest, EveryUsableNetworkReportQueuesOneThrottledCheck) {
  auto updater = makeScheduledUpdater();
  installSomeExtractor();
  recordLastCheck(kFixedNow - 86400);
  updater->prefetchAtLaunch();
  drain(*updater);
  ASSERT_EQ(checks(), 1);  // the launch check; it renewed lastCheckEpoch

  monitor_->report(true);  // throttled: the check just ran
  drain(*updater);
  drain(*updater);  // the report's block queues the throttled check behind it
  EXPECT_EQ(checks(), 1);

  recordLastCheck(kFixedNow - 86400);
  monitor_->report(false);
  drain(*updater);
  drain(*updater);
  EXPECT_EQ(checks(), 1);
  monitor_->report(true);
  drain(*updater);
  drain(*updater);
  EXPECT_EQ(checks(), 2);
}

TEST_F(SchedulingTest, CheckNowIgnoresTheThrottleAndRunsOncePerCall) {
  auto updater = makeScheduledUpdater();
  installSomeExtractor();
  recordLastCheck(kFixedNow + 3600);  // the clock was set back
  updater->checkNow();
  updater->checkNow();
  drain(*updater);
  EXPECT_EQ(checks(), 2);
  EXPECT_EQ(draws_, 0);
}

TEST_F(SchedulingTest, QueuedBlocksDoNothingOnceTheUpdaterIsGone) {
  auto updater = makeScheduledUpdater();
  auto gate = std::make_shared<Semaphore>();
  updater->work().async([gate] { gate->wait(); });
  updater->checkNow();
  std::weak_ptr<ExtractorUpdater> weak = updater;
  // Released while the check is still queued: the release waits for the queue, whose blocks now
  // find no updater.
  std::thread release([&] { updater.reset(); });
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
  gate->signal();
  release.join();
  EXPECT_EQ(checks(), 0);
}

// The monitor runs in a network namespace of its own (only the loopback device), whose routes the
// test sets: a default route makes the path usable, none makes it unusable.
TEST(SystemNetworkMonitor, ReportsTheCurrentStateSoonAfterStartingAndEveryChange) {
  struct Case {
    const char* name;
    const char* setUp;  // shell commands run in the namespace before the monitor starts
    std::vector<std::string> probeArgs;
    std::string reports;
  } cases[] = {
      {"no route", "ip link set lo up", {"1"}, "unusable\n"},
      {"default route", "ip link set lo up && ip route add default dev lo", {"1"}, "usable\n"},
      {"route added after start", "ip link set lo up", {"2", "--add-default-route"}, "unusable\nusable\n"},
  };
  if (auto probe = runChild("/usr/bin/unshare", {"--net", "/bin/true"});
      !std::holds_alternative<ChildResult>(probe) || std::get<ChildResult>(probe).end.code != 0) {
    GTEST_SKIP() << "no network namespaces here";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = std::string(c.setUp) + " && exec \"$0\" \"$@\"";
    std::vector<std::string> args{"--net", "/bin/sh", "-c", script, NELM_NETWORK_MONITOR_PROBE};
    args.insert(args.end(), c.probeArgs.begin(), c.probeArgs.end());
    auto run = runChild("/usr/bin/unshare", args, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(std::holds_alternative<ChildResult>(run));
    const auto& result = std::get<ChildResult>(run);
    EXPECT_EQ(result.out, c.reports) << result.err;
    EXPECT_EQ(result.end, (ProcessEnd{ProcessEnd::Kind::exited, 0})) << result.err;
  }
}

}  // namespace
}  // namespace nelm::test
