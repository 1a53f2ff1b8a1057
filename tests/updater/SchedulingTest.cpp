// When checks run: the throttle, the launch check, network reports and checks on demand.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>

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
      {"in the future", -3600, 10800, false},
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

TEST(SystemNetworkMonitor, ReportsTheCurrentStateSoonAfterStarting) {
  MainThreadScope mainThread;
  auto monitor = makeSystemNetworkMonitor();
  std::atomic<int> reports = 0;
  std::atomic<bool> lastUsable = false;
  monitor->start([&](bool usable) {
    lastUsable = usable;
    ++reports;
  });
  ASSERT_TRUE(runMainLoopUntil([&] { return reports > 0; }));
  EXPECT_EQ(lastUsable.load(), g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE);
  monitor.reset();
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));  // lets the disconnect run
}

}  // namespace
}  // namespace nelm::test
