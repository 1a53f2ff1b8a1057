// The breaker inside nelm-host while an upgrade is under way: failures of the old extractor that
// wait behind the upgrade on the updater queue must not roll the new one back.

#include <gtest/gtest.h>

#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

constexpr auto kAnswerTimeout = std::chrono::seconds(60);

class HostBreakerRaceTest : public UpdaterTest {
 protected:
  HostBreakerRaceTest()
      : host_({"--manifest-url", server_.url(kPrimaryPath), "--trusted-key", key_.publicKeyBase64()},
              {"XDG_DATA_HOME=" + data_.path()}) {}

  void updater(const char* command, const char* answer) {
    host_.send(Value{{"updater", command}});
    auto reply = host_.nextMatching([](const Value& v) { return v.contains("updater"); }, kAnswerTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["updater"], answer);
  }
  // Extractor.extract with the installed fake extractor, which prints no document: a failure that
  // is reported to the updater before the promise is rejected.
  void failedExtraction() {
    const std::uint64_t id = ++lastId_;
    host_.send(Value{{"id", id}, {"module", "Extractor"}, {"method", "extract"}, {"args", Value::array({"abcdefghijk"})}});
    auto answer = host_.answerTo(id, kAnswerTimeout);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->contains("reject")) << answer->dump();
  }

  HostProcess host_;
  std::uint64_t lastId_ = 0;
};

TEST_F(HostBreakerRaceTest, FailuresOfTheReplacedExtractorDoNotRollBackTheUpgrade) {
  auto v2 = serveTool("v2", "2026.07.02");
  publish(manifestText(100, {toolEntry("2026.07.02", v2, {server_.url("/tools/v2")})}));
  updater("checkNow", "queued");
  updater("drain", "idle");
  ASSERT_EQ(ExtractorUpdater::sha256Hex(binFile("yt-dlp")), v2.sha256);

  // The upgrade's download is held by the host until the failures of 2026.07.02 are queued.
  auto v3 = serveTool("v3", "2026.07.03");
  server_.setRoutes({{"/tools/v3", {{"hold", "v3"}}}});
  publish(manifestText(101, {toolEntry("2026.07.03", v3, {server_.url("/tools/v3")})}));
  updater("checkNow", "queued");
  ASSERT_TRUE(waitUntil([&] { return server_.requestCount("/tools/v3") == 1; }, kAnswerTimeout));
  for (int i = 0; i < 3; ++i) failedExtraction();
  server_.openGate("v3");
  updater("drain", "idle");

  EXPECT_EQ(ExtractorUpdater::sha256Hex(binFile("yt-dlp")), v3.sha256);
  auto state = ExtractorUpdater::loadState();
  EXPECT_EQ(state.tools["yt-dlp"].version, "2026.07.03");
  EXPECT_EQ(state.blockedVersion, std::nullopt);
  EXPECT_EQ(host_.stderrText().find("rolled back"), std::string::npos) << host_.stderrText();

  // Failures of the file now installed still count: three of them trip the breaker, and with the
  // host gone the forced check finds nothing, so 2026.07.03 itself is rolled back and blocked.
  server_.stop();
  for (int i = 0; i < 3; ++i) failedExtraction();
  updater("drain", "idle");
  EXPECT_NE(host_.stderrText().find("[Nelm] extractor rolled back from failing 2026.07.03"), std::string::npos)
      << host_.stderrText();
  EXPECT_EQ(ExtractorUpdater::sha256Hex(binFile("yt-dlp")), v2.sha256);
  EXPECT_EQ(ExtractorUpdater::loadState().blockedVersion, "2026.07.03");
  EXPECT_EQ(host_.closeAndWait(), 0);
}

}  // namespace
}  // namespace nelm::test
