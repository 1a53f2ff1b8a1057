// Host benchmark: time from process start to the script UI's runApplication, resident and
// proportional memory of the application with its web processes after an idle spell, and
// wake-ups while idle; each against a minimal WebKitGTK program that only loads the same page,
// in the same run. Needs a display (run it under xvfb-run: see run.sh).
//
// usage: bench-host-startup [--runs N] [--idle-seconds S] [--wake-seconds S]
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "KeyboardFocus.h"
#include "ProcessTree.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int runs = 3;
  int idleSeconds = 10;
  int wakeSeconds = 5;
};

// Wake-ups per second over one idle spell: the whole process tree, and the UI process alone.
struct WakeRate {
  double tree = 0;
  double ui = 0;
};

struct Figures {
  double startupMs = 0;
  nelm::bench::TreeSample idle;
  WakeRate background;  // keyboard focus elsewhere
  WakeRate focused;     // the window focused, as the page left it (a focused field's caret blinks)
};

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/nelm-bench-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~ScratchDir() {
    if (!path_.empty()) nelm::files::removeAll(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string startBus(GSubprocess** daemon) {
  *daemon = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "dbus-daemon", "--session", "--nofork",
                             "--print-address=1", nullptr);
  if (!*daemon) return {};
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(*daemon));
  gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  std::string address = line ? line : "";
  g_free(line);
  g_object_unref(lines);
  return address;
}

// Starts `argv` with `env`, waits for the started report, idles, samples, then stops it.
Figures measure(const std::vector<std::string>& argv, gchar** env, const std::string& reportPath,
                const Options& options) {
  Figures figures;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  auto start = Clock::now();
  if (!g_spawn_async(nullptr, args.data(), env, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                     nullptr, &pid, nullptr)) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  while (nelm::files::readFile(reportPath).value_or("").find("\"kind\":\"started\"") == std::string::npos) {
    if (Clock::now() - start > std::chrono::seconds(60)) {
      std::fprintf(stderr, "%s never started its page\n", argv[0].c_str());
      kill(pid, SIGKILL);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  figures.startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
  figures.idle = nelm::bench::sampleTree(pid);

  auto wakeRate = [&] {
    // A second for the focus change to settle (a caret stops or starts blinking).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto earlier = nelm::bench::sampleTree(pid);
    std::this_thread::sleep_for(std::chrono::seconds(options.wakeSeconds));
    auto wakeUps = nelm::bench::wakeUpsBetween(earlier, nelm::bench::sampleTree(pid), pid);
    return WakeRate{double(wakeUps.tree) / options.wakeSeconds, double(wakeUps.root) / options.wakeSeconds};
  };
  if (!nelm::bench::focusNowhere()) std::fprintf(stderr, "cannot move the keyboard focus\n");
  figures.background = wakeRate();
  if (!nelm::bench::focusWindowOf(pid)) std::fprintf(stderr, "%s: no window to focus\n", argv[0].c_str());
  figures.focused = wakeRate();

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  return figures;
}

// Both programs run on the private bus, without the accessibility bridge (whose registry the
// private bus would start on demand, which no desktop session does).
gchar** benchEnvironment(const std::string& bus) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
  return g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);
}

// The median of one figure over all runs of a program.
double medianOf(const std::vector<Figures>& all, double (*field)(const Figures&)) {
  std::vector<double> values;
  for (const auto& f : all) values.push_back(field(f));
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double startupOf(const Figures& f) { return f.startupMs; }
double rssMiBOf(const Figures& f) { return f.idle.rssKiB / 1024.0; }
double pssMiBOf(const Figures& f) { return f.idle.pssKiB / 1024.0; }

void print(const char* name, const std::vector<Figures>& all) {
  std::printf("%-8s startup median %7.1f ms | RSS %6.1f MiB | PSS %6.1f MiB (%d processes)\n"
              "         wake-ups/s in the background: tree %.1f, UI %.1f | focused: tree %.1f, UI %.1f\n",
              name, medianOf(all, startupOf), medianOf(all, rssMiBOf), medianOf(all, pssMiBOf),
              all.back().idle.processes, medianOf(all, [](const Figures& f) { return f.background.tree; }),
              medianOf(all, [](const Figures& f) { return f.background.ui; }),
              medianOf(all, [](const Figures& f) { return f.focused.tree; }),
              medianOf(all, [](const Figures& f) { return f.focused.ui; }));
}

// The application's medians over the baseline's: start-up, memory by PSS and by summed RSS.
void printRatios(const char* title, const std::vector<Figures>& app, const std::vector<Figures>& baseline) {
  auto ratio = [&](double (*field)(const Figures&)) { return medianOf(app, field) / medianOf(baseline, field); };
  std::printf("ratios %s:\n  startup %.2fx, resident memory %.2fx by PSS, %.2fx by summed RSS\n", title,
              ratio(startupOf), ratio(pssMiBOf), ratio(rssMiBOf));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (flag == "--runs") options.runs = std::max(1, value);
    else if (flag == "--idle-seconds") options.idleSeconds = std::max(1, value);
    else if (flag == "--wake-seconds") options.wakeSeconds = std::max(1, value);
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs a display: run under xvfb-run (bench/host/run.sh)\n");
    return 2;
  }
  GSubprocess* daemon = nullptr;
  std::string bus = startBus(&daemon);
  if (bus.empty()) {
    std::fprintf(stderr, "cannot start dbus-daemon\n");
    return 1;
  }
  std::string resources = std::string(NELM_BINARY_DIR) + "/resources";
  std::string bundle = nelm::files::readFile(resources + "/main.jsbundle").value_or("");
  std::string prelude = nelm::files::readFile(std::string(NELM_SOURCE_DIR) + "/tests/host/e2e/probe-prelude.js").value_or("");

  std::vector<Figures> app, minimal, sandboxed;
  auto measureMinimal = [&](bool sandbox) {
    ScratchDir dir;
    gchar** env = benchEnvironment(bus);
    std::vector<std::string> argv{NELM_MINIMAL_PATH, resources, dir.path() + "/report"};
    if (sandbox) argv.push_back("--sandbox");
    Figures figures = measure(argv, env, dir.path() + "/report", options);
    g_strfreev(env);
    return figures;
  };
  for (int run = 0; run < options.runs; ++run) {
    {
      // The application: a private copy beside its resources, with the probe reporting runApplication.
      ScratchDir dir;
      nelm::files::copyFile(NELM_APP_PATH, dir.path() + "/nelm");
      nelm::runChild("/bin/cp", {"-r", resources, dir.path() + "/resources"});
      nelm::files::writeInPlace(dir.path() + "/resources/main.jsbundle", prelude + "\n" + bundle + "\nnelmProbeFinish();\n");
      nelm::files::createDirectories(dir.path() + "/data");
      gchar** env = benchEnvironment(bus);
      env = g_environ_setenv(env, "XDG_DATA_HOME", (dir.path() + "/data").c_str(), TRUE);
      env = g_environ_setenv(env, "XDG_CONFIG_HOME", (dir.path() + "/data").c_str(), TRUE);
      env = g_environ_setenv(env, "LD_PRELOAD", NELM_BENCH_PROBE, TRUE);
      env = g_environ_setenv(env, "NELM_TEST_PROBE_FILE", (dir.path() + "/report").c_str(), TRUE);
      app.push_back(measure({dir.path() + "/nelm"}, env, dir.path() + "/report", options));
      g_strfreev(env);
    }
    minimal.push_back(measureMinimal(false));
    sandboxed.push_back(measureMinimal(true));
    std::printf("run %d: nelm %.1f ms, %.1f MiB PSS; minimal %.1f ms, %.1f MiB PSS; sandboxed minimal %.1f ms, %.1f MiB PSS\n",
                run + 1, app.back().startupMs, app.back().idle.pssKiB / 1024.0, minimal.back().startupMs,
                minimal.back().idle.pssKiB / 1024.0, sandboxed.back().startupMs, sandboxed.back().idle.pssKiB / 1024.0);
  }
  print("nelm", app);
  print("minimal", minimal);
  print("sandboxed", sandboxed);
  printRatios("against the minimal program (goals: startup <= 1.2x, memory <= 1.15x)", app, minimal);
  printRatios("against the same program with WebKit's sandbox, as the application runs it", app, sandboxed);

  g_subprocess_force_exit(daemon);
  g_subprocess_wait(daemon, nullptr, nullptr);
  g_object_unref(daemon);
  return 0;
}
