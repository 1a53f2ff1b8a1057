// A child's flood of standard error never costs nelm-host its life: under an address-space limit
// of 3 GB the call fails with a short message and the host goes on answering. (Labelled nosan:
// the sanitizers reserve more address space than the limit allows.)

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "Framework/ScriptEncoding.h"
#include "Platform/Files.h"
#include "tests/extractor/FakeExtractor.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

constexpr rlim_t kAddressSpace = rlim_t{3} << 30;

// nelm-host started under the address-space limit (this process keeps its own).
std::unique_ptr<HostProcess> limitedHost() {
  rlimit earlier{};
  EXPECT_EQ(::getrlimit(RLIMIT_AS, &earlier), 0);
  rlimit limited{kAddressSpace, earlier.rlim_max};
  EXPECT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
  auto host = std::make_unique<HostProcess>();
  ::setrlimit(RLIMIT_AS, &earlier);
  return host;
}

TEST(ExtractorMemory, AFloodOfStandardErrorLeavesTheHostAliveWithAShortMessage) {
  TempDir data;
  ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  struct Case {
    const char* what;
    std::size_t bytes;
    std::string code;
  };
  const Case cases[] = {
      {"300 MiB, past the cap", std::size_t{300} << 20, "spawn_failed"},
      {"200 MiB, within the cap", std::size_t{200} << 20, "extract_failed"},
  };
  auto host = limitedHost();
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeExtractor fake(data.path());
    fake.floodStandardError(c.bytes);
    fake.exitWith(1);
    host->send(Value{{"id", id}, {"module", "Extractor"}, {"method", "extract"}, {"args", {"id"}}});
    auto answer = host->answerTo(id++, std::chrono::minutes(5));
    ASSERT_TRUE(answer.has_value()) << "no answer; the host's standard error:\n" << host->stderrText();
    EXPECT_EQ((*answer)["reject"]["code"], c.code) << answer->dump().substr(0, 300);
    EXPECT_LT(answer->dump().size(), std::size_t{1} << 20);
  }
  // The host lives on and answers the next call.
  FakeExtractor fake(data.path());
  fake.printOnStdout(R"({"url":"u"})");
  host->send(Value{{"id", id}, {"module", "Extractor"}, {"method", "extract"}, {"args", {"id"}}});
  auto answer = host->answerTo(id, std::chrono::minutes(1));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["resolve"]["url"], "u");
}

TEST(ExtractorMemory, TheEncoderReportsMemoryThatRunsOutInsteadOfAborting) {
  // 40 MB of control characters: 240 MB once escaped, within the text bound but past what a copy
  // of this process may still allocate.
  const Value big = std::string(40'000'000, '\x01');
  pid_t copy = ::fork();
  if (copy == 0) {
    std::string status = files::readFile("/proc/self/status").value_or("");
    const auto at = status.find("VmSize:");
    const rlim_t used = at == std::string::npos ? 0 : std::stoull(status.substr(at + 7)) * 1024;
    rlimit tight{used + (rlim_t{64} << 20), RLIM_INFINITY};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(2);
    std::string out = "<";
    auto failure = appendForScript(out, {ScriptPart::of(big)});
    ::_exit(failure == EncodeFailure::outOfMemory && out == "<" ? 0 : 3);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  ASSERT_TRUE(WIFEXITED(status)) << "the copy aborted";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: no failure reported";
}

}  // namespace
}  // namespace nelm::test
