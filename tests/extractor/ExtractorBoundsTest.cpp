// What bounds a run: only so many run at once and the rest wait their turn, hung children are
// stopped after the run limit, output past its cap ends the run, a child ended by a signal says
// so, a launch that finds no resources is not held against the extractor, and a child never
// reads our standard input.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <cerrno>
#include <chrono>

#include "Native/Extractor/ExtractorRun.h"
#include "tests/extractor/ExtractorFixture.h"

namespace nelm::test {
namespace {

using Journal = std::vector<std::string>;
using namespace std::chrono_literals;

class ExtractorBoundsTest : public ExtractorFixture {
 protected:
  // Waits (generously) until `count` runs hang, then gives their pids.
  std::vector<pid_t> hungRuns(std::size_t count) {
    EXPECT_TRUE(waitUntil([&] { return fake_.hungPids().size() >= count; }, 120s))
        << fake_.hungPids().size() << " of " << count << " runs started";
    return fake_.hungPids();
  }
};

TEST_F(ExtractorBoundsTest, RunsPastTheBoundWaitForAFreePlace) {
  constexpr int kHung = static_cast<int>(extractor::kRunsAtOnce);
  fake_.hangWhenLastArgumentHas("hang");
  fake_.echoLastArgumentAsUrl();
  std::vector<PendingCall> searches;
  for (int i = 0; i < kHung; ++i) searches.push_back(startSearch("hang " + std::to_string(i), 1));
  std::vector<pid_t> hung = hungRuns(kHung);
  ASSERT_EQ(hung.size(), static_cast<std::size_t>(kHung));

  // The bound is taken: a later call waits without a child of its own.
  PendingCall waiting = startExtract("waiting");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fake_.runs().size(), static_cast<std::size_t>(kHung));
  EXPECT_FALSE(waiting.isSettled());

  // A hung run that ends lets it run.
  ::kill(hung[0], SIGKILL);
  Settlement settlement = waiting.wait();
  EXPECT_EQ(settlement.value["url"], "https://www.youtube.com/watch?v=waiting") << settlement.message;

  // Ended from outside, each hung run fails with the name of the signal.
  for (pid_t pid : hung) ::kill(pid, SIGKILL);
  for (const auto& search : searches) {
    expectRejection(search.wait(), "resolve_failed", "yt-dlp was ended by signal 9 (Killed)");
  }
}

TEST_F(ExtractorBoundsTest, AtMostTheBoundOfRunsAreAliveAtOnce) {
  constexpr int kSearches = 100;
  fake_.countLiveRuns();
  fake_.printOnStdout("{}");
  std::vector<PendingCall> searches;
  for (int i = 0; i < kSearches; ++i) searches.push_back(startSearch("q" + std::to_string(i), 1));
  for (const auto& search : searches) EXPECT_TRUE(search.wait().resolved);
  const std::vector<int> seen = fake_.liveRunsSeen();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSearches));
  EXPECT_LE(*std::max_element(seen.begin(), seen.end()), static_cast<int>(extractor::kRunsAtOnce));
}

TEST_F(ExtractorBoundsTest, ALaunchWithoutResourcesReportsNoOutcome) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own while they check memory";
#endif
  // No descriptor is left for the run's pipes: the launch fails with EMFILE, which tells
  // nothing about the extractor, so the breaker must not hear of it.
  rlimit earlier{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &earlier), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  PendingCall call(journal_);
  {
    rlimit none{static_cast<rlim_t>(lowestFree), earlier.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    call = startExtract("id");
    call.wait();
    ::setrlimit(RLIMIT_NOFILE, &earlier);
  }
  expectRejection(call.wait(), "spawn_failed", "Too many open files");
  EXPECT_EQ(journal_->entries(), Journal{"rejected"});
  EXPECT_TRUE(fake_.runs().empty());
}

TEST_F(ExtractorBoundsTest, ARunPastTheLimitIsStoppedAndItsCallFails) {
  extractor_.setRunLimit(2s);
  fake_.hangWhenLastArgumentHas("");
  fake_.printOnStderr("WARNING: slow\n");
  const std::string stopped = "WARNING: slow\nyt-dlp did not finish within 2 seconds and was stopped";
  struct Case {
    std::string method;
    std::function<PendingCall()> start;
    bool resolved;
    std::string code;
  };
  const Case cases[] = {
      {"extract", [&] { return startExtract("id"); }, false, "extract_failed"},
      {"resolveList", [&] { return startResolveList("https://x/list", 0); }, false, "resolve_failed"},
      {"search", [&] { return startSearch("q", 1); }, false, "resolve_failed"},
      {"searchKind", [&] { return startSearchKind("q", "channel", 1); }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Settlement settlement = settle(c.start);
    if (c.resolved) {
      expectResolution(settlement, Value{{"items", Value::array()}});
    } else {
      expectRejection(settlement, c.code, stopped);
      EXPECT_EQ(journal_->entries(), (Journal{"outcome false", "rejected"}));
    }
    for (pid_t pid : fake_.hungPids()) EXPECT_EQ(::kill(pid, 0), -1) << "the child still runs";
  }
}

TEST_F(ExtractorBoundsTest, OutputPastTheCapEndsTheRun) {
  fake_.printWithoutEnd();
  Settlement failed = settle([&] { return startExtract("id"); });
  expectRejection(failed, "spawn_failed", "yt-dlp printed more than 256 MiB");
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->domain, "POSIX");
  EXPECT_EQ(failed.error->code, EFBIG);
  EXPECT_EQ(journal_->entries(), (Journal{"outcome false", "rejected"}));

  expectResolution(settle([&] { return startSearchKind("q", "", 1); }), Value{{"items", Value::array()}});
}

TEST_F(ExtractorBoundsTest, ARunNeverReadsTheCallersStandardInput) {
  // In nelm-host standard input is the protocol; a pipe holding a line stands in for it here.
  ScopedStandardInput protocol("protocol line\n");
  fake_.readStandardInput();
  fake_.printOnStdout(R"({"url":"u"})");
  Settlement settlement = settle([&] { return startExtract("id"); });
  EXPECT_TRUE(settlement.resolved) << settlement.message;
  EXPECT_EQ(fake_.standardInputRead(), "");
  EXPECT_EQ(protocol.rest(), "protocol line\n");
}

}  // namespace
}  // namespace nelm::test
