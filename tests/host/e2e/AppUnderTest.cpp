/*
 * Builds a private install of the application in a temporary folder, launches it against the
 * test's private session bus, and reads back what the preloaded probe module reports. The
 * constructor copies the executable and resources, then rewrites main.jsbundle as the probe
 * prelude, the reference UI, a nelmProbeFinish() call, the setup's page scripts and then its page
 * text. launcher() gives both start() and launchAgain() the same environment, which points the
 * probe at probe.jsonl. The report readers re-read that whole file on every call, and the waits
 * spin the main context until a match turns up or the process ends. Keys and clicks go through
 * xdotool to a window id that is found once and then cached.
 */
#include "AppUnderTest.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"

namespace nelm::test {

namespace {

// Relative to the temporary folder; the launcher passes this path to the probe and reports() reads
// the same file.
constexpr const char* kProbeFile = "probe.jsonl";

// True only when cp could be run and ended with success within the 60 second limit.
bool copyTree(const std::string& from, const std::string& to) {
  auto result = runChild("/bin/cp", {"-r", from, to}, {.timeout = std::chrono::seconds(60)});
  return std::holds_alternative<ChildResult>(result) && std::get<ChildResult>(result).end.succeeded();
}

}  // namespace

// Empty output still counts as success, because the optional then holds an empty string. sendKeys
// and click rely on that, since they only check has_value().
std::optional<std::string> runTool(const std::string& path, const std::vector<std::string>& args) {
  auto result = runChild(path, args, {.timeout = std::chrono::seconds(30)});
  if (!std::holds_alternative<ChildResult>(result)) return std::nullopt;
  const auto& done = std::get<ChildResult>(result);
  if (!done.end.succeeded()) return std::nullopt;
  return done.out;
}

// Failures here are EXPECTs rather than ASSERTs, so construction always finishes. A missing file
// leaves a gap in the bundle, which the test then reports as a failure.
AppUnderTest::AppUnderTest(const std::string& busAddress, AppSetup setup)
    : busAddress_(busAddress), setup_(std::move(setup)) {
  EXPECT_TRUE(files::copyFile(NELM_APP_PATH, dir_ / "nelm"));
  EXPECT_TRUE(copyTree(std::string(NELM_TEST_BINARY_DIR) + "/resources", dir_ / "resources"));
  std::string bundle = files::readFile(std::string(NELM_TEST_SOURCE_DIR) + "/tests/host/e2e/probe-prelude.js").value_or("");
  EXPECT_FALSE(bundle.empty());
  bundle += "\n" + files::readFile(std::string(NELM_TEST_SOURCE_DIR) + "/resources/main.jsbundle").value_or("");
  bundle += "\nnelmProbeFinish();\n";
  for (const auto& script : setup_.pageScripts) {
    auto text = files::readFile(std::string(NELM_TEST_SOURCE_DIR) + "/tests/host/e2e/" + script);
    EXPECT_TRUE(text) << script;
    bundle += "\n" + text.value_or("") + "\n";
  }
  bundle += setup_.pageText;
  EXPECT_TRUE(files::writeInPlace(dir_ / "resources/main.jsbundle", bundle));
  if (!setup_.withStatusIcon) {
    for (const char* icon : {"StatusIcon.png", "StatusIcon-symbolic.svg", "StatusIcon-symbolic.symbolic.png"}) files::remove(dir_ / "resources/" + icon, true);
  }
  files::createDirectories(dir_ / "data");
  files::createDirectories(dir_ / "config");
}

// waitForExit runs the main context, which is what reaps the child. If SIGTERM has not ended it
// within 10 seconds, it is killed and reaped with a blocking wait.
AppUnderTest::~AppUnderTest() {
  if (process_ && running()) {
    g_subprocess_send_signal(process_.get(), SIGTERM);
    if (waitForExit(std::chrono::seconds(10)) == -1) {
      g_subprocess_force_exit(process_.get());
      g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
  }
}

// A fresh launcher each call keeps the first and second instances on the same bus, folders and
// probe. The three NELM_ variables are dropped so the caller's shell cannot steer the app.
// setup_.environment is applied after them in order, so a later entry wins and a nullopt value
// unsets the variable.
GObjectRef<GSubprocessLauncher> AppUnderTest::launcher() const {
  GObjectRef<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
  GSubprocessLauncher* l = launcher.get();
  g_subprocess_launcher_setenv(l, "DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_CONFIG_HOME", (dir_ / "config").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "LD_PRELOAD", NELM_TEST_PROBE_LIBRARY, TRUE);
  g_subprocess_launcher_setenv(l, "NELM_TEST_PROBE_FILE", (dir_ / kProbeFile).c_str(), TRUE);
  // The accessibility bridge, started against the private bus's freshly activated registry,
  // swallows key presses during its start-up; the tests do not exercise it.
  g_subprocess_launcher_setenv(l, "NO_AT_BRIDGE", "1", TRUE);
  for (const char* name : {"NELM_URL", "NELM_SIZE", "NELM_PIN"}) g_subprocess_launcher_unsetenv(l, name);
  for (const auto& [name, value] : setup_.environment) {
    if (value) g_subprocess_launcher_setenv(l, name.c_str(), value->c_str(), TRUE);
    else g_subprocess_launcher_unsetenv(l, name.c_str());
  }
  return launcher;
}

bool AppUnderTest::start() {
  auto l = launcher();
  g_subprocess_launcher_set_stderr_file_path(l.get(), (dir_ / "stderr.txt").c_str());
  // argv keeps raw c_str() pointers, so `path` and setup_.arguments must stay alive until spawnv
  // returns. The trailing nullptr is the terminator that spawnv needs.
  std::vector<const char*> argv{"nelm"};
  std::string path = dir_ / "nelm";
  argv[0] = path.c_str();
  for (const auto& arg : setup_.arguments) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  process_ = GObjectRef<GSubprocess>(g_subprocess_launcher_spawnv(l.get(), argv.data(), &error));
  if (!process_) {
    ADD_FAILURE() << "cannot start nelm: " << (error ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  return true;
}

// A separate stderr file keeps the first instance's stderr.txt, which stderrText() reads, from
// being overwritten.
int AppUnderTest::launchAgain(const std::vector<std::string>& arguments) {
  auto l = launcher();
  g_subprocess_launcher_set_stderr_file_path(l.get(), (dir_ / "stderr-second.txt").c_str());
  std::string path = dir_ / "nelm";
  std::vector<const char*> argv{path.c_str()};
  for (const auto& arg : arguments) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GObjectRef<GSubprocess> second(g_subprocess_launcher_spawnv(l.get(), argv.data(), nullptr));
  if (!second) return -1;
  // The identifier is cleared only once the main context has reaped the child, so this loop has to
  // run the context rather than sleep.
  bool ended = runMainLoopUntil([&] { return !g_subprocess_get_identifier(second.get()); }, std::chrono::seconds(30));
  if (!ended) {
    g_subprocess_force_exit(second.get());
    g_subprocess_wait(second.get(), nullptr, nullptr);
    return -1;
  }
  // A child killed by a signal also yields -1, the same as a spawn failure or a timeout.
  return g_subprocess_get_if_exited(second.get()) ? g_subprocess_get_exit_status(second.get()) : -1;
}

// Lines that do not parse are skipped without an exception, such as a last line the probe is still
// writing. A later call picks that line up once it is complete.
std::vector<Value> AppUnderTest::reports() const {
  std::vector<Value> entries;
  std::istringstream lines(files::readFile(dir_ / kProbeFile).value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    Value entry = Value::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

// An entry without "kind" compares as "", so it never matches a non-empty kind.
std::vector<Value> AppUnderTest::reportsOf(const std::string& kind) const {
  std::vector<Value> matching;
  for (auto& entry : reports()) {
    if (entry.value("kind", "") == kind) matching.push_back(std::move(entry));
  }
  return matching;
}

std::optional<Value> AppUnderTest::waitForReport(const std::function<bool(const Value&)>& match,
                                                 std::chrono::milliseconds timeout) {
  return waitForReportFrom(0, match, timeout);
}

// `from` indexes the full report list, e.g. from = 3 skips the first three reports. The scan runs
// before the running() check, so a report written just before the app exits is still found. Once
// the app has exited, the wait stops early and returns nullopt.
std::optional<Value> AppUnderTest::waitForReportFrom(size_t from, const std::function<bool(const Value&)>& match,
                                                     std::chrono::milliseconds timeout) {
  std::optional<Value> found;
  runMainLoopUntil(
      [&] {
        auto all = reports();
        for (size_t i = from; i < all.size(); ++i) {
          if (match(all[i])) {
            found = all[i];
            return true;
          }
        }
        return !running();
      },
      timeout);
  return found;
}

std::optional<Value> AppUnderTest::waitForKind(const std::string& kind, std::chrono::milliseconds timeout) {
  return waitForReport([&](const Value& entry) { return entry.value("kind", "") == kind; }, timeout);
}

std::string AppUnderTest::stderrText() const { return files::readFile(dir_ / "stderr.txt").value_or(""); }

// Only a successful search is cached, so a failed 30 second search is tried again on the next
// call. Of several matching windows, the first line of xdotool's output wins. Before start(),
// pid() is -1 and the search looks for that pid.
std::optional<std::string> AppUnderTest::windowId() {
  if (windowId_) return windowId_;
  std::string pidText = std::to_string(pid());
  runMainLoopUntil(
      [&] {
        auto out = runTool("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", pidText});
        if (out && !out->empty()) windowId_ = out->substr(0, out->find('\n'));
        return windowId_.has_value();
      },
      std::chrono::seconds(30));
  return windowId_;
}

bool AppUnderTest::sendKeys(const std::vector<std::string>& keys) {
  auto window = windowId();
  if (!window) return false;
  // All keys go in a single xdotool run: --sync waits until the focus has moved, and --delay puts
  // 60 ms between keys.
  std::vector<std::string> args{"windowfocus", "--sync", *window, "key", "--delay", "60"};
  args.insert(args.end(), keys.begin(), keys.end());
  return runTool("/usr/bin/xdotool", args).has_value();
}

bool AppUnderTest::click(int x, int y) {
  auto window = windowId();
  if (!window) return false;
  // x and y are relative to the window's top-left corner, because the mousemove is given --window.
  return runTool("/usr/bin/xdotool", {"windowfocus", "--sync", *window, "mousemove", "--window", *window,
                                      std::to_string(x), std::to_string(y), "click", "1"})
      .has_value();
}

// Returns -1 when the app was never started, is still running after `timeout`, or ended by a
// signal.
int AppUnderTest::waitForExit(std::chrono::milliseconds timeout) {
  if (!process_) return -1;
  if (!runMainLoopUntil([&] { return !running(); }, timeout)) return -1;
  return g_subprocess_get_if_exited(process_.get()) ? g_subprocess_get_exit_status(process_.get()) : -1;
}

bool AppUnderTest::running() const {
  // The identifier goes once the child has been reaped, which the main context does.
  return process_ && g_subprocess_get_identifier(process_.get()) != nullptr;
}

// The identifier is the child's pid in decimal, and it is gone once the child has been reaped.
pid_t AppUnderTest::pid() const {
  const gchar* id = process_ ? g_subprocess_get_identifier(process_.get()) : nullptr;
  return id ? static_cast<pid_t>(std::atoi(id)) : -1;
}

bool AppUnderTest::hasThreadNamed(const std::string& name) const {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid()) + "/task";
  // The error_code overload turns a missing task folder, such as a reaped process or pid -1, into
  // an empty loop, so the result is false.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Any line containing `name` counts, so a short name can match a longer library path; an
// unreadable maps file gives false.
bool AppUnderTest::hasMapped(const std::string& name) const {
  std::ifstream maps("/proc/" + std::to_string(pid()) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace nelm::test
