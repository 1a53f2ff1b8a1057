// How runs are made: in the background, side by side, with both pipes drained, one outcome
// report per run, and `search` going through the overridable `resolveList`.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "Native/Extractor/ExtractorRun.h"
#include "tests/extractor/ExtractorFixture.h"

namespace nelm::test {
namespace {

using Journal = std::vector<std::string>;

class ExtractorRunTest : public ExtractorFixture {};

TEST_F(ExtractorRunTest, ARunSettlesFromTheBackgroundAfterTheMethodReturned) {
  fake_.printOnStdout(R"({"url":"u"})");
  PendingCall call = startExtract("id");
  call.wait();
  EXPECT_NE(call.settledOn(), std::this_thread::get_id());
  EXPECT_EQ(journal_->entries(), (Journal{"outcome true", "resolved"}));
}

TEST_F(ExtractorRunTest, TwoCallsRunTheirChildrenTogetherAndSettleIndependently) {
  // Each run waits until both have started, so calls run one after the other would fail.
  fake_.waitForRunsTogether(2);
  fake_.echoLastArgumentAsUrl();
  PendingCall first = startExtract("first");
  PendingCall second = startExtract("second");
  Settlement one = first.wait();
  Settlement two = second.wait();
  EXPECT_EQ(one.value["url"], "https://www.youtube.com/watch?v=first") << one.message;
  EXPECT_EQ(two.value["url"], "https://www.youtube.com/watch?v=second") << two.message;
  auto entries = journal_->entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "outcome true"), 2);
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_EQ(fake_.runs().size(), 2u);
}

TEST_F(ExtractorRunTest, SeveralMegabytesOnStderrNeverStallTheChild) {
  std::string noise;
  for (int i = 0; noise.size() < 6 * 1024 * 1024; ++i) noise += "WARNING: line " + std::to_string(i) + "\n";
  fake_.printOnStderr(noise);
  fake_.printOnStdout(R"({"url":"u"})");
  expectResolution(settle([&] { return startExtract("id"); }),
                   Value{{"url", "u"}, {"title", nullptr}, {"duration", nullptr}, {"author", ""}});

  fake_.exitWith(1);
  Settlement failed = settle([&] { return startResolveList("https://x/list", 0); });
  EXPECT_EQ(failed.code, "resolve_failed");
  const std::string tail = std::string(extractor::kErrorCutLine) + noise.substr(noise.size() - extractor::kErrorTail);
  EXPECT_TRUE(failed.message == tail) << "the last 64 KiB of standard error, said to be cut (" << failed.message.size()
                                      << " bytes)";
  EXPECT_EQ(journal_->entries(), (Journal{"outcome false", "rejected"}));
}

TEST_F(ExtractorRunTest, SearchGoesThroughTheOverridableResolveList) {
  struct Recording : Extractor {
    std::vector<std::pair<std::string, double>> lists;
    void resolveList(std::string url, double limit, ResolveCallback resolve, RejectCallback) override {
      lists.emplace_back(url, limit);
      resolve(Value("from the override"));
    }
  } recording;
  PendingCall call(journal_);
  recording.search("  lofi  ", 12.5, call.resolve(), call.reject());
  EXPECT_EQ(call.wait().value, "from the override");
  EXPECT_EQ(recording.lists, (std::vector<std::pair<std::string, double>>{{"ytsearch12:lofi", 0}}));
  EXPECT_TRUE(fake_.runs().empty());
}

}  // namespace
}  // namespace nelm::test

namespace nelm::test {
namespace {

// Runs `body` in a forked copy of this process whose address space may grow only `headroom`
// past its present size; gives the copy's exit status (-1 when it did not exit normally, 4 when
// an exception left `body`).
[[maybe_unused]] int exitStatusWithAddressSpaceLimit(std::size_t headroom, const std::function<int()>& body) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    ::setrlimit(RLIMIT_AS, &limit);
    int code = 4;  // an exception escaped: the process would have ended
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExtractorRunMemory, OutputPastWhatMemoryHoldsFailsTheRunInsteadOfTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  // Output within the cap against less room than the cap: keeping it must fail, the process must not.
  TempDir dir;
  writeExecutable(dir / "yt-dlp", "#!/bin/sh\nexec head -c 250000000 /dev/zero\n");
  int status = exitStatusWithAddressSpaceLimit(96u << 20, [&] {
    auto run = extractor::runExtractor(dir / "yt-dlp", {}, "extract_failed", Extractor::kRunLimit);
    auto* failure = std::get_if<extractor::RunFailure>(&run);
    if (!failure) return 2;
    if (failure->code != "spawn_failed" || !failure->error || failure->error->code != ENOMEM) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "2: a document came back, 3: another failure, 4: an exception escaped, -1: the process died";
#endif
}

}  // namespace
}  // namespace nelm::test
