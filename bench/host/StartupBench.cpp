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

#include "BenchSupport.h"
#include "DesktopWindows.h"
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

// Starts `argv` with `env`, waits for the started report, idles, samples, then stops it.
Figures measure(const std::vector<std::string>& argv, gchar** env, const std::string& reportPath,
                const Options& options) {
  Figures figures;
  auto start = Clock::now();
  pid_t pid = nelm::bench::startProgram(argv, env);
  if (!nelm::bench::waitForReport(reportPath, "\"kind\":\"started\"", 60)) {
    std::fprintf(stderr, "%s never started its page\n", argv[0].c_str());
    kill(pid, SIGKILL);
    std::exit(1);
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

  nelm::bench::stopProgram(pid);
  return figures;
}

// The median of one figure over all runs of a program.
double medianOf(const std::vector<Figures>& all, double (*field)(const Figures&)) {
  std::vector<double> values;
  for (const auto& f : all) values.push_back(field(f));
  return nelm::bench::median(values);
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
  for (const auto& [flag, value] : nelm::bench::numberFlags(argc, argv)) {
    if (flag == "--runs") options.runs = std::max(1, value);
    else if (flag == "--idle-seconds") options.idleSeconds = std::max(1, value);
    else if (flag == "--wake-seconds") options.wakeSeconds = std::max(1, value);
  }
  if (!nelm::bench::hasDisplay()) return 2;
  nelm::bench::PrivateBus bus;
  if (bus.address().empty()) {
    std::fprintf(stderr, "cannot start dbus-daemon\n");
    return 1;
  }
  std::string resources = std::string(NELM_BINARY_DIR) + "/resources";

  std::vector<Figures> app, minimal, sandboxed;
  auto measureMinimal = [&](bool sandbox) {
    nelm::bench::ScratchDir dir;
    nelm::bench::Environment env(bus.address());
    std::vector<std::string> argv{NELM_MINIMAL_PATH, resources, nelm::bench::reportPath(dir.path())};
    if (sandbox) argv.push_back("--sandbox");
    return measure(argv, env.get(), nelm::bench::reportPath(dir.path()), options);
  };
  for (int run = 0; run < options.runs; ++run) {
    {
      // The application: a private copy beside its resources, with the probe reporting runApplication.
      nelm::bench::ScratchDir dir;
      nelm::bench::Environment env(bus.address());
      std::string program = nelm::bench::prepareApplication(dir.path(), "nelmProbeFinish();", env);
      app.push_back(measure({program}, env.get(), nelm::bench::reportPath(dir.path()), options));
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
  std::printf("idle memory of the application's tree: %.1f MiB PSS (goal: at most 200 MiB)\n", medianOf(app, pssMiBOf));
  return 0;
}
