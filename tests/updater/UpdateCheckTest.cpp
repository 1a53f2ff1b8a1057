// Whole update checks against a loopback update host: install, nothing to do, upgrade, the
// primary/mirror pairing, signature, serial and kill-switch refusals, failing entries, the lock.

#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

// Adds a main-thread scope and one updater to the base fixture. `updater_` is built in a member
// initializer, which runs after the base `UpdaterTest` has constructed `server_` and `key_`, so
// `makeUpdater` can already read the server's port and the test key.
class UpdateCheckTest : public UpdaterTest {
 protected:
  std::string state() const { return files::readFile(ExtractorUpdater::stateURL()).value_or("<none>"); }

  MainThreadScope mainThread_;
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater();
};

TEST_F(UpdateCheckTest, FirstInstallThenNothingToDoThenUpgradeKeepingThePrevious) {
  int notices = 0;
  // The observer counts change notices, which are posted to the main context; each count is
  // therefore checked through `runMainLoopUntil` rather than right after `runCheck`.
  auto token = NotificationCenter::defaultCenter().addObserver("NelmExtractorDidChange",
                                                               [&](const std::optional<Value>&) { ++notices; });
  auto v1 = serveTool("v1", "2026.07.01");
  publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}));
  runCheck(*updater_);
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v1.path));
  // A first install has nothing to keep, so no ".prev" file appears.
  EXPECT_FALSE(files::exists(binFile("yt-dlp.prev")));
  auto saved = ExtractorUpdater::loadState();
  EXPECT_EQ(saved.tools["yt-dlp"], (ExtractorState::ToolState{"2026.07.01", v1.sha256}));
  EXPECT_EQ(saved.highestSerial, 100);
  EXPECT_EQ(saved.lastCheckEpoch, kFixedNow);
  // One notice per successful check: this is the first.
  EXPECT_TRUE(runMainLoopUntil([&] { return notices == 1; }));

  runCheck(*updater_);  // the same manifest again: nothing downloaded, state renewed
  // The tool was fetched only by the first check, so the unchanged manifest caused no download.
  EXPECT_EQ(server_.requestCount("/tools/v1"), 1);
  // A check with nothing to install still posts a notice.
  EXPECT_TRUE(runMainLoopUntil([&] { return notices == 2; }));

  auto v2 = serveTool("v2", "2026.07.02");
  publish(manifestText(101, {toolEntry("2026.07.02", v2, {server_.url("/tools/v2")})}));
  runCheck(*updater_);
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v2.path));
  // The upgrade moves the old binary to ".prev" before the new one takes its name.
  EXPECT_EQ(files::readFile(binFile("yt-dlp.prev")), files::readFile(v1.path));
  EXPECT_EQ(ExtractorUpdater::loadState().tools["yt-dlp"].version, "2026.07.02");
  // The upgrade leaves no temporary entries and logs nothing.
  EXPECT_TRUE(tmpEntries().empty());
  EXPECT_TRUE(logLines().empty());
  // Removes the observer before `notices`, which its closure captures by reference, goes out of
  // scope.
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(UpdateCheckTest, PrimarySignatureMissingUsesTheMirrorPairNeverAMix) {
  auto v1 = serveTool("v1", "2026.07.01");
  // The primary's manifest lists a tool that would fail; only the mirror's pair is whole.
  server_.put(kPrimaryPath, manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/nowhere")})}));
  // Only the mirror gets a ".sig" file, so the primary's signature request fails while the
  // mirror's manifest and signature both verify.
  publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}), kMirrorPath);
  runCheck(*updater_);
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v1.path));
  // The exact order shows the updater asked the primary for its signature, then moved to the
  // mirror's pair, and never requested "/tools/nowhere" from the primary's manifest.
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{kPrimaryPath, std::string(kPrimaryPath) + ".sig", kMirrorPath,
                                                           std::string(kMirrorPath) + ".sig", "/tools/v1"}));
}

// The mirror serves a correctly signed manifest, so if a bad primary signature led to a mirror
// fallback the tool would be installed; each case must instead log one line, leave the mirror
// unasked and write no binary and no state.
TEST_F(UpdateCheckTest, BadSignatureIsLoggedAndTheMirrorIsNotAsked) {
  auto v1 = serveTool("v1", "2026.07.01");
  const std::string manifest = manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})});
  publish(manifest, kMirrorPath);
  SigningKey stranger;
  struct Case {
    const char* label;
    std::string signature;
  };
  // The second case is a valid signature with one extra byte, so it shows the signature text is
  // not trimmed before checking.
  const Case cases[] = {{"another key", stranger.sign(manifest)},
                        {"trailing line feed", key_.sign(manifest) + "\n"},
                        {"empty body", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the request log so the mirror count covers only this case.
    server_.clearRequests();
    server_.put(kPrimaryPath, manifest);
    server_.put(std::string(kPrimaryPath) + ".sig", c.signature);
    // Log lines build up across cases, so each case compares against its own starting count.
    const auto before = logLines().size();
    runCheck(*updater_);
    auto lines = logLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "[Nelm] extractor: manifest signature invalid — keeping current binary");
    EXPECT_EQ(server_.requestCount(kMirrorPath), 0);
    EXPECT_FALSE(files::exists(binFile("yt-dlp")));
    EXPECT_EQ(state(), "<none>");
  }
}

TEST_F(UpdateCheckTest, RefusedManifestsLogTheirLineAndChangeNothing) {
  auto v1 = serveTool("v1", "2026.07.01");
  // `kFixedNow` is truncated by the cast: 1800000000.25 becomes 1800000000, so `bound` is
  // 1800604800, `bound + 1` is refused and `bound` itself is accepted.
  const std::int64_t bound = static_cast<std::int64_t>(kFixedNow) + 604800;
  const std::vector<Value> tools{toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})};
  struct Case {
    const char* label;
    std::string manifest;
    // An empty string means the manifest is refused without any log line.
    std::optional<std::string> line;  // nothing: accepted
  };
  // The stale case is judged against the saved floor of 50. The kill-switch case is refused even
  // though 60 is above that floor. The bare-text case lacks "min_app", which `manifestText` always
  // writes, and is refused silently.
  const Case cases[] = {
      {"stale serial", manifestText(49, tools), "[Nelm] extractor: stale serial 49 < 50 — rejecting"},
      {"one past the future bound", manifestText(bound + 1, tools),
       "[Nelm] extractor: implausible future serial " + std::to_string(bound + 1) + " — rejecting"},
      {"kill switch with a newer serial", manifestText(60, tools, true),
       "[Nelm] extractor: kill_switch set — an app update is required"},
      {"missing required key", "{\"schema\":1,\"serial\":60,\"kill_switch\":false,\"tools\":[]}", ""},
      {"exactly the future bound", manifestText(bound, tools), std::nullopt},
  };
  // Creates the updater's folders so `saveState` below can write.
  ExtractorUpdater::ensureDirs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from serial 50 and `lastCheckEpoch` 7, so any rewrite would change
    // `state()`, because a check records `kFixedNow`.
    ExtractorState start;
    start.highestSerial = 50;
    start.lastCheckEpoch = 7;
    ExtractorUpdater::saveState(start);
    const std::string before = state();
    // Removes any binary left by an earlier case, so only an accepted manifest can make one
    // appear.
    files::remove(binFile("yt-dlp"), true);
    const auto linesBefore = logLines().size();
    publish(c.manifest);
    runCheck(*updater_);
    auto lines = logLines();
    if (c.line) {
      EXPECT_EQ(state(), before);
      EXPECT_FALSE(files::exists(binFile("yt-dlp")));
      if (c.line->empty()) {
        EXPECT_EQ(lines.size(), linesBefore);
      } else {
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), *c.line);
      }
    } else {
      // Only the last case is accepted, and it raises the saved serial to exactly `bound`.
      EXPECT_EQ(ExtractorUpdater::loadState().highestSerial, bound);
      EXPECT_TRUE(files::isExecutable(binFile("yt-dlp")));
    }
  }
}

// The helper is served at "/tools/helper" while its entry points at "/tools/missing". The failed
// entry is logged as badHash, the following entry still installs, and the state saved with serial
// 5 stays as it was.
TEST_F(UpdateCheckTest, FailingFirstEntryStillInstallsTheSecondButWritesNoState) {
  auto helper = serveTool("helper", "1.0");
  auto v1 = serveTool("v1", "2026.07.01");
  ExtractorUpdater::ensureDirs();
  ExtractorState start;
  start.highestSerial = 5;
  ExtractorUpdater::saveState(start);
  const std::string before = state();
  publish(manifestText(100, {toolEntry("1.0", helper, {server_.url("/tools/missing")}, "helper"),
                             toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}));
  runCheck(*updater_);
  EXPECT_EQ(logLines(), std::vector<std::string>{"[Nelm] extractor: install of helper failed: badHash — keeping last-good"});
  EXPECT_TRUE(files::isExecutable(binFile("yt-dlp")));
  EXPECT_EQ(state(), before);
}

TEST_F(UpdateCheckTest, DownloadThatNeverSendsDataFailsAfterTheStallTimeout) {
  // Shortens the stall timeout to 2 seconds so a download that never sends data ends well within
  // the 30-second limit below.
  auto slowUpdater = makeUpdater([](ExtractorUpdater::Settings& s) { s.downloadStallTimeout = std::chrono::seconds(2); });
  auto v1 = serveTool("v1", "2026.07.01");
  // The route makes the server hold "/tools/v1" open without sending anything; its failure is
  // reported as badHash.
  server_.setRoutes({{"/tools/v1", {{"stall", true}}}});
  publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}));
  auto started = std::chrono::steady_clock::now();
  runCheck(*slowUpdater);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(logLines(), std::vector<std::string>{"[Nelm] extractor: install of yt-dlp failed: badHash — keeping last-good"});
  EXPECT_FALSE(files::exists(binFile("yt-dlp")));
}

TEST_F(UpdateCheckTest, LockHeldByAnotherProcessSkipsTheCheckAtOnce) {
  auto v1 = serveTool("v1", "2026.07.01");
  publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}));
  // Creates the folder holding the lock file, which the child process opens in append mode.
  ExtractorUpdater::ensureDirs();
  // Another process holding the lock: it says "locked" once flock(2) has returned.
  auto holder = ChildProcess::create(
      "/usr/bin/python3", {"-c",
                           "import fcntl, sys, time\n"
                           "f = open(sys.argv[1], 'a')\n"
                           "fcntl.flock(f, fcntl.LOCK_EX)\n"
                           "print('locked', flush=True)\n"
                           "time.sleep(60)\n",
                           ExtractorUpdater::lockURL()});
  // Set from the child's output handler and read by `waitUntil`, hence atomic.
  std::atomic<bool> locked = false;
  holder->setOutputHandler([&](std::string_view chunk) {
    if (chunk.find("locked") != std::string_view::npos) locked = true;
  });
  // `launch()` returns a value that is false on success, as in LoopbackServer's constructor.
  ASSERT_FALSE(holder->launch());
  ASSERT_TRUE(waitUntil([&] { return locked.load(); }, std::chrono::seconds(30)));
  auto started = std::chrono::steady_clock::now();
  runCheck(*updater_);
  // With the lock held elsewhere the check returns at once, makes no request and logs nothing.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logLines().empty());

  // Once the holder has exited the lock is free, so the next check installs.
  holder->terminate();
  holder->waitUntilExit();
  runCheck(*updater_);
  EXPECT_TRUE(files::isExecutable(binFile("yt-dlp")));
}

// Updater files that cannot be used are named in one line at every check that needs them, and
// never make the check repeat its work.
TEST_F(UpdateCheckTest, StateFileThatCannotBeWrittenIsLoggedAndTheSameVersionNeverInstalledAgain) {
  auto v1 = serveTool("v1", "2026.07.01");
  publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}));
  ExtractorUpdater::ensureDirs();
  // A directory at the state path makes every state write fail with "Is a directory".
  ASSERT_TRUE(files::createDirectories(ExtractorUpdater::stateURL()));
  int notices = 0;
  auto token = NotificationCenter::defaultCenter().addObserver("NelmExtractorDidChange",
                                                               [&](const std::optional<Value>&) { ++notices; });
  runCheck(*updater_);
  runCheck(*updater_);
  EXPECT_TRUE(runMainLoopUntil([&] { return notices == 2; }));  // both checks succeeded all the same
  NotificationCenter::defaultCenter().removeObserver(token);
  // The second check found the installed binary already current and downloaded nothing.
  EXPECT_EQ(server_.requestCount("/tools/v1"), 1);
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v1.path));
  EXPECT_FALSE(files::exists(binFile("yt-dlp.prev")));  // not installed over itself
  const std::string line =
      "[Nelm] extractor: cannot write " + ExtractorUpdater::stateURL() + ": Is a directory — state not kept";
  // One log line per check, since each check tries to save state.
  EXPECT_EQ(logLines(), (std::vector<std::string>{line, line}));
}

// A state that can be read but not replaced keeps naming the version before the installation:
// the installed file's own digest says it is current, so the next check installs nothing and the
// previous file stays the version before.
TEST_F(UpdateCheckTest, StateThatCannotBeReplacedInstallsANewVersionOnceAndKeepsTheOlderPrevious) {
  struct Case {
    const char* label;
    UnreplaceableFile::Kind kind;
    const char* reason;  // why the write fails
  };
  const Case cases[] = {
      {"immutable", UnreplaceableFile::Kind::immutable, "Operation not permitted"},
      {"mount-point", UnreplaceableFile::Kind::mountPoint, "Device or resource busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The label goes into the served file names so that request counts and digests from one case
    // never match the other's.
    const std::string label = c.label;
    auto v1 = serveTool("v1-" + label, "2026.07.01");
    publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1-" + label)})}));
    // The first check runs while the state is still writable and records v1's digest.
    runCheck(*updater_);
    ASSERT_EQ(ExtractorUpdater::loadState().tools["yt-dlp"].sha256, v1.sha256);
    const std::string recorded = state();

    UnreplaceableFile stuck(ExtractorUpdater::stateURL(), c.kind);
    // Marking the state unreplaceable needs root, and for "immutable" a file system that keeps the
    // flag; otherwise the case is skipped.
    if (!stuck.made()) GTEST_SKIP() << "needs root and a file system that keeps the immutable flag";
    auto v2 = serveTool("v2-" + label, "2026.07.02");
    publish(manifestText(101, {toolEntry("2026.07.02", v2, {server_.url("/tools/v2-" + label)})}));
    // Two checks: the first installs v2 and fails to save state; the second finds v2 already
    // installed, so `requestCount` stays 1 and ".prev" keeps v1.
    runCheck(*updater_);
    runCheck(*updater_);
    EXPECT_EQ(server_.requestCount("/tools/v2-" + label), 1);
    EXPECT_EQ(digestOf(binFile("yt-dlp")), v2.sha256);
    EXPECT_EQ(digestOf(binFile("yt-dlp.prev")), v1.sha256);
    EXPECT_EQ(state(), recorded);
    const std::string line = "[Nelm] extractor: cannot write " + ExtractorUpdater::stateURL() + ": " + c.reason +
                             " — state not kept";
    EXPECT_EQ(logLines(), (std::vector<std::string>{line, line}));

    // Clears the log and both binaries so the next case starts from a first install; `stuck` is
    // undone when it leaves scope at the end of the iteration.
    clearLogLines();
    files::remove(binFile("yt-dlp"));
    files::remove(binFile("yt-dlp.prev"));
  }
}

TEST_F(UpdateCheckTest, LockFileThatCannotBeOpenedIsLoggedAtEveryCheck) {
  publish(manifestText(100, {}));
  ExtractorUpdater::ensureDirs();
  // A directory at the lock path makes opening the lock fail, so each check is skipped before any
  // request and logs one line.
  ASSERT_TRUE(files::createDirectories(ExtractorUpdater::lockURL()));
  runCheck(*updater_);
  runCheck(*updater_);
  EXPECT_TRUE(server_.requests().empty());
  const std::string line =
      "[Nelm] extractor: cannot open " + ExtractorUpdater::lockURL() + ": Is a directory — skipping check";
  EXPECT_EQ(logLines(), (std::vector<std::string>{line, line}));
}

// Even with an empty tool list, an accepted manifest saves its serial and the check time and
// clears a saved `blockedVersion`.
TEST_F(UpdateCheckTest, EmptyToolListSavesSerialTimeAndClearsTheBlock) {
  ExtractorUpdater::ensureDirs();
  ExtractorState start;
  start.blockedVersion = "2026.07.01";
  ExtractorUpdater::saveState(start);
  publish(manifestText(100, {}));
  runCheck(*updater_);
  auto saved = ExtractorUpdater::loadState();
  EXPECT_EQ(saved.highestSerial, 100);
  EXPECT_EQ(saved.lastCheckEpoch, kFixedNow);
  EXPECT_EQ(saved.blockedVersion, std::nullopt);
}

}  // namespace
}  // namespace nelm::test
