// Host benchmark: time from process start to the script UI's runApplication, resident and
// proportional memory of the application with its web processes after an idle spell, and
// wake-ups while idle; each against a minimal WebKitGTK program that only loads the same page,
// in the same run. The application is measured twice: with no downloads, and with a large library
// (records made here, empty media files), which also times how soon its Library tab shows the list.
// Needs a display (run it under xvfb-run: see run.sh).
//
// usage: bench-host-startup [--runs N] [--idle-seconds S] [--wake-seconds S] [--library TRACKS]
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
#include "Platform/Files.h"
#include "Platform/Value.h"
#include "ProcessTree.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int runs = 3;
  int idleSeconds = 10;
  int wakeSeconds = 5;
  int libraryTracks = 20000;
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
  // What the benchmark wrote just before (a library of thousands of files) goes to the disk first,
  // and the machine settles: the start-up is the program's alone.
  ::sync();
  std::this_thread::sleep_for(std::chrono::seconds(2));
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

// Fills the application's downloads folder below `dataDir` with `tracks` downloaded tracks: a
// record each, as the downloader writes it, beside an empty media file.
void makeLibrary(const std::string& dataDir, int tracks) {
  std::string folder = dataDir + "/Nelm/Downloads";
  nelm::files::createDirectories(folder);
  for (int i = 0; i < tracks; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "track%06d", i);
    nelm::Value record = {{"id", id},
                          {"title", "Track " + std::to_string((i * 7919) % tracks) + " of a large library"},
                          {"artist", "Artist " + std::to_string(i % 97)},
                          {"url", std::string("https://www.youtube.com/watch?v=") + id},
                          {"duration", 60 + i % 600}};
    nelm::files::writeInPlace(folder + "/" + id + ".json", record.dump());
    nelm::files::writeInPlace(folder + "/" + id + ".m4a", "");
  }
}

// Starts the application with a library of `tracks`, lets the probe open the Library tab a
// second after the start, and returns the milliseconds from the list's arrival to the tab's rows
// on screen (negative when the probe reported none).
double libraryDrawMs(const std::string& busAddress, int tracks) {
  nelm::bench::ScratchDir dir;
  nelm::bench::Environment env(busAddress);
  std::string script = nelm::files::readFile(std::string(NELM_SOURCE_DIR) + "/bench/host/library.js").value_or("");
  std::string program = nelm::bench::prepareApplication(dir.path(), script + "\nnelmProbeFinish(nelmBenchLibrary(1000));", env);
  makeLibrary(dir.path() + "/data", tracks);
  pid_t pid = nelm::bench::startProgram({program}, env.get());
  std::string report = nelm::bench::reportPath(dir.path());
  bool drawn = nelm::bench::waitForReport(report, "\"kind\":\"libraryDrawn\"", 90);
  nelm::bench::stopProgram(pid);
  if (!drawn) return -1;
  std::string lines = nelm::files::readFile(report).value_or("");
  auto at = lines.find("\"kind\":\"libraryDrawn\"");
  auto begin = lines.rfind('\n', at);
  auto end = lines.find('\n', at);
  nelm::Value entry = nelm::Value::parse(lines.substr(begin == std::string::npos ? 0 : begin + 1,
                                                       end == std::string::npos ? std::string::npos : end - begin - 1),
                                         nullptr, false);
  if (!entry.is_object() || !entry.contains("ms") || !entry["ms"].is_number()) {
    std::fprintf(stderr, "library probe: %s\n", entry.dump().c_str());
    return -1;
  }
  return entry["ms"].get<double>();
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
    else if (flag == "--library") options.libraryTracks = std::max(1, value);
  }
  if (!nelm::bench::hasDisplay()) return 2;
  nelm::bench::PrivateBus bus;
  if (bus.address().empty()) {
    std::fprintf(stderr, "cannot start dbus-daemon\n");
    return 1;
  }
  std::string resources = std::string(NELM_BINARY_DIR) + "/resources";

  std::vector<Figures> app, large, minimal, sandboxed;
  std::vector<double> drawMs;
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
    {
      // The same with a large library in its data folder.
      nelm::bench::ScratchDir dir;
      nelm::bench::Environment env(bus.address());
      std::string program = nelm::bench::prepareApplication(dir.path(), "nelmProbeFinish();", env);
      makeLibrary(dir.path() + "/data", options.libraryTracks);
      large.push_back(measure({program}, env.get(), nelm::bench::reportPath(dir.path()), options));
    }
    drawMs.push_back(libraryDrawMs(bus.address(), options.libraryTracks));
    minimal.push_back(measureMinimal(false));
    sandboxed.push_back(measureMinimal(true));
    std::printf("run %d: nelm with %d tracks %.1f ms, %.1f MiB PSS, Library tab drawn %.1f ms after the list\n", run + 1,
                options.libraryTracks, large.back().startupMs, large.back().idle.pssKiB / 1024.0, drawMs.back());
    std::printf("run %d: nelm %.1f ms, %.1f MiB PSS; minimal %.1f ms, %.1f MiB PSS; sandboxed minimal %.1f ms, %.1f MiB PSS\n",
                run + 1, app.back().startupMs, app.back().idle.pssKiB / 1024.0, minimal.back().startupMs,
                minimal.back().idle.pssKiB / 1024.0, sandboxed.back().startupMs, sandboxed.back().idle.pssKiB / 1024.0);
  }
  print("nelm", app);
  print("library", large);
  print("minimal", minimal);
  print("sandboxed", sandboxed);
  printRatios("against the minimal program (goals: startup <= 1.2x, memory <= 1.15x)", app, minimal);
  printRatios("against the same program with WebKit's sandbox, as the application runs it", app, sandboxed);
  std::printf("idle memory of the application's tree: %.1f MiB PSS (goal: at most 200 MiB)\n", medianOf(app, pssMiBOf));
  std::printf("with %d downloaded tracks: startup %.2fx the empty library's (goal: at most 1.1x), idle memory %+.1f MiB PSS "
              "(goal: at most +25 MiB), Library tab drawn %.1f ms after the list arrives (goal: within 100 ms)\n",
              options.libraryTracks, medianOf(large, startupOf) / medianOf(app, startupOf),
              medianOf(large, pssMiBOf) - medianOf(app, pssMiBOf), nelm::bench::median(drawMs));
  return 0;
}
