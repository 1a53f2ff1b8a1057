// The run command's seed (tools/seed-extractor.sh) and the updater on one data folder: a seeded
// copy never passes for the release that the state names, and neither replaces what the other
// put in place a moment before.

#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

class SeedAndUpdaterTest : public UpdaterTest {
 protected:
  SeedAndUpdaterTest() {
    EXPECT_TRUE(files::createDirectories(pathDir_));
    EXPECT_TRUE(files::createDirectories(files::folderOf(systemTool_)));
    systemToolPrints("2023.03.04");
  }

  // The system's yt-dlp (Debian's, in the issue) as a stand-in printing `version`.
  void systemToolPrints(const std::string& version) {
    writeExecutable(systemTool_, "#!/bin/sh\necho " + version + "\n");
  }
  // Runs the seed as the run command does, on the test's data folder; blocks until it ends.
  ChildResult runSeed() const {
    auto run = runChild("/bin/bash", {NELM_SEED_SCRIPT}, {.timeout = std::chrono::seconds(120)});
    const auto* result = std::get_if<ChildResult>(&run);
    EXPECT_TRUE(result && result->end.succeeded()) << (result ? result->err : "not started");
    return result ? *result : ChildResult{};
  }
  std::string installed() const { return digestOf(binFile("yt-dlp")); }

  MainThreadScope mainThread_;
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater();
  const std::string pathDir_ = scratch_ / "path";
  const std::string systemTool_ = scratch_ / "system/yt-dlp";
  ScopedEnv home_{"HOME", scratch_ / "home"};
  ScopedEnv path_{"PATH", pathDir_ + ":/usr/bin:/bin"};
  ScopedEnv systemToolEnv_{"NELM_SYSTEM_YTDLP", systemTool_};
  ScopedEnv today_{"NELM_SEED_TODAY", "2023-03-10"};  // no age warning
};

TEST_F(SeedAndUpdaterTest, ASeededCopyUnderARecordedReleaseIsReplacedByTheReleaseAtTheNextCheck) {
  auto release = serveTool("release", "2026.07.01");
  publish(manifestText(100, {toolEntry("2026.07.01", release, {server_.url("/tools/release")})}));
  runCheck(*updater_);
  ASSERT_EQ(ExtractorUpdater::loadState().tools["yt-dlp"].version, "2026.07.01");

  // The managed extractor deleted: the run command seeds the system's, under the release's record.
  ASSERT_TRUE(files::remove(binFile("yt-dlp")));
  runSeed();
  ASSERT_EQ(installed(), digestOf(systemTool_));
  ASSERT_EQ(ExtractorUpdater::loadState().tools["yt-dlp"].version, "2026.07.01");

  runCheck(*updater_);
  EXPECT_EQ(server_.requestCount("/tools/release"), 2);
  EXPECT_EQ(installed(), release.sha256);
  EXPECT_EQ(digestOf(binFile("yt-dlp.prev")), digestOf(systemTool_));
  // From then on the seed leaves the release alone.
  systemToolPrints("2023.06.01");
  runSeed();
  EXPECT_EQ(installed(), release.sha256);
}

// The seed refreshes its own copy while a check would install the release. The seed's last look
// at bin/yt-dlp is stopped (a sha256sum in front of the real one waits) until the check has run:
// with the seed holding the updater's lock the check is skipped, and the next one installs the
// release; without it the check installed the release and the seed's rename then replaced it.
TEST_F(SeedAndUpdaterTest, ASeedAndAnInstallAtOnceLeaveTheInstalledRelease) {
  runSeed();
  ASSERT_EQ(installed(), digestOf(systemTool_));
  systemToolPrints("2023.06.01");  // newer: the next seed run refreshes its copy
  const std::string newerSystemTool = digestOf(systemTool_);
  auto release = serveTool("release", "2026.07.01");
  publish(manifestText(100, {toolEntry("2026.07.01", release, {server_.url("/tools/release")})}));

  // Passes every hash through; the second hash of bin/yt-dlp (the seed's look just before its
  // rename) first says so and waits for the test's go.
  const std::string count = scratch_ / "hashes", stopped = scratch_ / "stopped", go = scratch_ / "go";
  writeExecutable(pathDir_ + "/sha256sum",
                  "#!/bin/sh\n"
                  "if [ \"$(readlink /proc/$$/fd/0)\" = '" + binFile("yt-dlp") + "' ]; then\n"
                  "  n=$(( $(cat '" + count + "' 2>/dev/null || echo 0) + 1 ))\n"
                  "  echo $n > '" + count + "'\n"
                  "  if [ $n -eq 2 ]; then\n"
                  "    : > '" + stopped + "'\n"
                  "    i=0; while [ ! -e '" + go + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "  fi\n"
                  "fi\n"
                  "exec /usr/bin/sha256sum \"$@\"\n");

  std::thread seed([&] { runSeed(); });
  const bool seedStopped = waitUntil([&] { return files::exists(stopped); }, std::chrono::seconds(60));
  if (seedStopped) runCheck(*updater_);
  files::writeInPlace(go, "");
  seed.join();
  ASSERT_TRUE(seedStopped);
  EXPECT_EQ(server_.requestCount(kPrimaryPath), 0);  // the check found the lock taken
  EXPECT_EQ(installed(), newerSystemTool);           // the seed refreshed its own copy

  runCheck(*updater_);
  EXPECT_EQ(installed(), release.sha256);
  EXPECT_EQ(digestOf(binFile("yt-dlp.prev")), newerSystemTool);
  runSeed();
  EXPECT_EQ(installed(), release.sha256);
}

}  // namespace
}  // namespace nelm::test
