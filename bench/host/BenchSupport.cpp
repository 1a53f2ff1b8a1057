/*
 * Shared plumbing for the host benchmarks. A scratch folder and a private dbus-daemon come first,
 * and the daemon's address seeds an Environment. prepareApplication then fills the folder and the
 * environment, and startProgram launches with env.get(). waitForReport polls the probe's report
 * file, and stopProgram terminates and reaps the child. median and numberFlags summarise timings
 * and read numeric options.
 */
#include "BenchSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"

namespace nelm::bench {

ScratchDir::ScratchDir() {
  // mkdtemp replaces the XXXXXX in the buffer in place. When it fails, path_ stays empty, and the
  // destructor then removes nothing.
  char pattern[] = "/tmp/nelm-bench-XXXXXX";
  path_ = ::mkdtemp(pattern) ? pattern : "";
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) files::removeAll(path_);
}

PrivateBus::PrivateBus() {
  // --print-address=1 writes the bus address to stdout, which the pipe captures. --nofork keeps
  // the daemon as this child so it can be stopped and reaped.
  daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "dbus-daemon", "--session", "--nofork",
                             "--print-address=1", nullptr);
  if (!daemon_) return;
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
  // Blocks until the daemon prints its first line. A null read leaves the address empty.
  gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  address_ = line ? line : "";
  g_free(line);
  g_object_unref(lines);
}

PrivateBus::~PrivateBus() {
  if (!daemon_) return;
  // Kills the daemon, then waits so it is reaped before the object is released.
  g_subprocess_force_exit(daemon_);
  g_subprocess_wait(daemon_, nullptr, nullptr);
  g_object_unref(daemon_);
}

Environment::Environment(const std::string& busAddress) : env_(g_get_environ()) {
  set("DBUS_SESSION_BUS_ADDRESS", busAddress);
  set("NO_AT_BRIDGE", "1");
}

Environment::~Environment() { g_strfreev(env_); }

void Environment::set(const char* name, const std::string& value) {
  // g_environ_setenv returns the possibly reallocated array, so env_ must be reassigned. TRUE
  // overwrites an existing value.
  env_ = g_environ_setenv(env_, name, value.c_str(), TRUE);
}

std::string reportPath(const std::string& dir) { return dir + "/report"; }

std::string prepareApplication(const std::string& dir, const std::string& afterBundle, Environment& env) {
  // NELM_BENCH_BUILD: another build folder whose application to measure (a build of the commit
  // before a change, say), with its own resources and probe.
  const char* other = std::getenv("NELM_BENCH_BUILD");
  // An empty NELM_BENCH_BUILD counts as unset.
  std::string build = other && *other ? other : NELM_BINARY_DIR;
  std::string resources = build + "/resources";
  std::string bundle = files::readFile(resources + "/main.jsbundle").value_or("");
  std::string prelude =
      files::readFile(std::string(NELM_SOURCE_DIR) + "/tests/host/e2e/probe-prelude.js").value_or("");
  files::copyFile(other && *other ? build + "/nelm" : std::string(NELM_APP_PATH), dir + "/nelm");
  runChild("/bin/cp", {"-r", resources, dir + "/resources"});
  // The prelude goes first so the probe exists before the bundle runs, and afterBundle runs last.
  // Files that cannot be read become empty strings rather than errors.
  files::writeInPlace(dir + "/resources/main.jsbundle", prelude + "\n" + bundle + "\n" + afterBundle + "\n");
  files::createDirectories(dir + "/data");
  // Data and config both point into the scratch folder, keeping the user's own settings out of the
  // run.
  env.set("XDG_DATA_HOME", dir + "/data");
  env.set("XDG_CONFIG_HOME", dir + "/data");
  env.set("LD_PRELOAD", other && *other ? build + "/bench/host/libnelm-bench-probe.so" : std::string(NELM_BENCH_PROBE));
  env.set("NELM_TEST_PROBE_FILE", reportPath(dir));
  return dir + "/nelm";
}

pid_t startProgram(const std::vector<std::string>& argv, gchar** env) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, so argv must outlive the spawn call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  // DO_NOT_REAP_CHILD leaves the exit status for stopProgram's waitpid. SEARCH_PATH resolves bare
  // program names.
  if (!g_spawn_async(nullptr, args.data(), env, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                     nullptr, nullptr, &pid, nullptr)) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  return pid;
}

bool waitForReport(const std::string& reportPath, const std::string& line, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Re-reads the whole file each millisecond. A missing file reads as empty, so polling continues
  // until the deadline.
  while (files::readFile(reportPath).value_or("").find(line) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void stopProgram(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For an even count this takes the upper middle value: {1,2,3,4} gives 3. Sorting the copy
  // leaves the caller's vector untouched.
  return values[values.size() / 2];
}

std::map<std::string, int> numberFlags(int argc, char** argv) {
  std::map<std::string, int> flags;
  // Reads pairs starting at argv[1]: "--runs 5 --warm 2" gives {--runs:5, --warm:2}. A trailing
  // odd argument is ignored, a repeated flag keeps its last value, and a non-numeric value becomes
  // 0.
  for (int i = 1; i + 1 < argc; i += 2) flags[argv[i]] = std::atoi(argv[i + 1]);
  return flags;
}

bool hasDisplay() {
  // Only checks that the variable exists, not that the display can be opened.
  if (std::getenv("DISPLAY")) return true;
  std::fprintf(stderr, "needs a display: run under xvfb-run (bench/host/run.sh)\n");
  return false;
}

}  // namespace nelm::bench
