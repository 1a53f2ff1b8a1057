// The updater inside nelm-host: its flags and commands, and an install that survives SIGKILL at
// any moment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>

#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

extern char** environ;

namespace nelm::test {
namespace {

class HostUpdaterTest : public UpdaterTest {
 protected:
  std::unique_ptr<HostProcess> startHost() {
    return std::make_unique<HostProcess>(
        std::vector<std::string>{"--manifest-url", server_.url(kPrimaryPath), "--manifest-url", server_.url(kMirrorPath),
                                 "--trusted-key", key_.publicKeyBase64()},
        std::vector<std::string>{"XDG_DATA_HOME=" + data_.path()});
  }
  static void command(HostProcess& host, const Value& line, const char* answer) {
    host.send(line);
    auto reply = host.nextMatching([](const Value& v) { return v.contains("updater"); }, std::chrono::seconds(60));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["updater"], answer);
  }
  static void drain(HostProcess& host) { command(host, {{"updater", "drain"}}, "idle"); }
  // What bin/yt-dlp says its version is; "(none)" when it does not run.
  std::string installedVersion() const {
    auto run = runChild(binFile("yt-dlp"), {"--version"});
    auto* done = std::get_if<ChildResult>(&run);
    if (!done || !done->end.succeeded()) return "(none)";
    return done->out.substr(0, done->out.find('\n'));
  }
};

TEST_F(HostUpdaterTest, CommandsQueueWorkAndDrainWaitsForIt) {
  auto v1 = serveTool("v1", "2026.07.01");
  // Only the mirror serves a pair: the flags replaced both addresses.
  publish(manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})}), kMirrorPath);
  auto host = startHost();
  command(*host, {{"updater", "checkNow"}}, "queued");
  drain(*host);
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(v1.path));

  server_.stop();
  for (int i = 0; i < 3; ++i) command(*host, {{"updater", "recordOutcome"}, {"ok", false}}, "queued");
  drain(*host);
  EXPECT_NE(host->stderrText().find("[Nelm] extractor breaker tripped — forcing update check"), std::string::npos);
  EXPECT_EQ(host->closeAndWait(), 0);
}

// The launch check runs at once when no extractor is installed, otherwise only once the last
// successful check is a day old; whatever it decides is done by the time the queue drains.
TEST_F(HostUpdaterTest, KickoffChecksAtOnceWithoutAnExtractorAndOtherwiseOnlyWhenTheLastCheckIsOld) {
  auto v1 = makeFakeExtractor(scratch_ / "v1", "2026.07.01");
  auto v2 = serveTool("v2", "2026.07.02");
  publish(manifestText(200, {toolEntry("2026.07.02", v2, {server_.url("/tools/v2")})}));
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    const char* name;
    bool installed;         // v1 in bin/ and in the state
    double lastCheckEpoch;  // the last successful check
    const char* expected;   // the version installed once the queue has drained
  } cases[] = {
      {"nothing installed, checked a moment ago", false, now, "2026.07.02"},
      {"installed, checked a moment ago", true, now, "2026.07.01"},
      {"installed, checked two days ago", true, now - 2 * 86400, "2026.07.02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::removeAll(data_.path() + "/Nelm");
    ExtractorUpdater::ensureDirs();
    ExtractorState state;
    state.lastCheckEpoch = c.lastCheckEpoch;
    if (c.installed) {
      files::copyFile(v1.path, binFile("yt-dlp"));
      state.tools["yt-dlp"] = {"2026.07.01", v1.sha256};
      state.highestSerial = 100;
    }
    ExtractorUpdater::saveState(state);

    auto host = startHost();
    command(*host, {{"updater", "kickoffAtLaunch"}}, "queued");
    drain(*host);
    EXPECT_EQ(installedVersion(), c.expected);
    EXPECT_EQ(host->closeAndWait(), 0);
  }
}

TEST_F(HostUpdaterTest, TrustedKeyFlagDecidesWhichSignaturesVerify) {
  auto v1 = serveTool("v1", "2026.07.01");
  const std::string manifest = manifestText(100, {toolEntry("2026.07.01", v1, {server_.url("/tools/v1")})});
  SigningKey stranger;
  server_.put(kPrimaryPath, manifest);
  server_.put(std::string(kPrimaryPath) + ".sig", stranger.sign(manifest));
  auto host = startHost();
  command(*host, {{"updater", "checkNow"}}, "queued");
  drain(*host);
  EXPECT_NE(host->stderrText().find("[Nelm] extractor: manifest signature invalid — keeping current binary"),
            std::string::npos);
  EXPECT_FALSE(files::exists(binFile("yt-dlp")));
}

// One update check in a process of its own (updater_check_runner), with output thrown away.
class CheckProcess {
 public:
  explicit CheckProcess(std::vector<std::string> args) {
    std::string path = NELM_CHECK_RUNNER;
    std::vector<char*> argv{path.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Not yet reaped, so the pid cannot have been reused.
  void kill() const { ::kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Waits until the process stops itself; false when it ends first.
  bool waitUntilStopped() {
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    pid_ = -1;  // it ended and is reaped
    return false;
  }
  ~CheckProcess() {
    if (pid_ > 0) {
      kill();
      wait();
    }
  }
  CheckProcess(const CheckProcess&) = delete;
  CheckProcess& operator=(const CheckProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

// SIGKILL at random moments of an upgrade: bin/yt-dlp is always the old or the new complete
// file, and it runs.
TEST_F(HostUpdaterTest, InstallKilledAtAnyMomentLeavesOldOrNewCompleteExtractor) {
  constexpr int kRounds = 50;
  constexpr std::size_t kPadding = 4 << 20;  // a few megabytes keep every phase measurable
  auto oldTool = makeFakeExtractor(scratch_ / "old", "2026.07.01", 0, kPadding);
  auto newTool = makeFakeExtractor(scratch_ / "new", "2026.07.02", 0, kPadding + 1);
  server_.putFile("/tools/new", newTool.path);
  publish(manifestText(200, {toolEntry("2026.07.02", newTool, {server_.url("/tools/new")})}));
  const auto oldBytes = files::readFile(oldTool.path).value();
  const auto newBytes = files::readFile(newTool.path).value();
  const std::vector<std::string> args{"--manifest-url", server_.url(kPrimaryPath), "--trusted-key",
                                      key_.publicKeyBase64()};

  const auto resetDataFolder = [&] {
    files::removeAll(data_.path() + "/Nelm");
    ExtractorUpdater::ensureDirs();
    files::copyFile(oldTool.path, binFile("yt-dlp"));
    ExtractorState state;
    state.tools["yt-dlp"] = {"2026.07.01", oldTool.sha256};
    state.highestSerial = 100;
    ExtractorUpdater::saveState(state);
  };

  // One undisturbed run measures how long a process takes to upgrade here.
  resetDataFolder();
  auto started = std::chrono::steady_clock::now();
  {
    CheckProcess check(args);
    ASSERT_EQ(check.wait(), 0);
  }
  const auto upgradeTime = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(files::readFile(binFile("yt-dlp")), newBytes);

  std::mt19937 random(std::random_device{}());
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(upgradeTime);
  std::uniform_int_distribution<long> delay(0, window.count());
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    resetDataFolder();
    CheckProcess check(args);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    check.kill();
    check.wait();

    const auto bytes = files::readFile(binFile("yt-dlp"));
    ASSERT_TRUE(bytes == oldBytes || bytes == newBytes);
    const bool isNew = bytes == newBytes;
    (isNew ? sawNew : sawOld) += 1;
    EXPECT_TRUE(ExtractorUpdater::execSmoke(binFile("yt-dlp"), isNew ? "2026.07.02" : "2026.07.01"));
  }
  RecordProperty("old", sawOld);
  RecordProperty("new", sawNew);

  // Random moments rarely fall on the replacement itself, so the kill also lands at each of its
  // steps for certain: the process stops itself there and is killed while stopped.
  struct Step {
    const char* name;
    const std::string& expected;
    bool previousKept;
  } steps[] = {
      {"keepingPrevious", oldBytes, false},
      {"replacing", oldBytes, true},
      {"replaced", newBytes, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    resetDataFolder();
    auto stopping = args;
    stopping.insert(stopping.end(), {"--stop-at", step.name});
    CheckProcess check(stopping);
    ASSERT_TRUE(check.waitUntilStopped()) << "the installation never reached the step";
    check.kill();
    check.wait();
    EXPECT_TRUE(files::readFile(binFile("yt-dlp")) == step.expected) << "not the complete expected file";
    EXPECT_EQ(installedVersion(), step.expected == newBytes ? "2026.07.02" : "2026.07.01");
    if (step.previousKept) {
      EXPECT_TRUE(files::readFile(binFile("yt-dlp.prev")) == oldBytes) << "the previous file is not complete";
    }
  }
}

}  // namespace
}  // namespace nelm::test
