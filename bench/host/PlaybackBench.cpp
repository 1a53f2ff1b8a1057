// Host benchmark, playback: the CPU of the whole application tree (the application, its web and
// network processes and their sandboxes) while it plays a 128 kbit/s AAC file into a private
// PulseAudio null sink, with its window shown, minimised (by the window manager that run.sh starts)
// and closed to the tray (unmapped), with the level meter off and on (the meter in view); against
// `mpv --no-video --ao=pulse` on the same file and sound server, without and with the same astats
// filter, playing beside the application the whole time and measured in the same spells: the
// machine's own slow swings (a virtual machine's audio path can cost half as much again for a
// minute) then move both figures at once instead of whichever program runs at the time. CPU is
// each thread's run time as the scheduler counts it. The reference UI plays the
// file as it plays any address it is started with (see playback.js). The file is local: the
// reference UI resolves web addresses through the extractor, and mpv reads the same bytes the
// same way. With --soak MINUTES it also plays that long and compares the tree's memory with the
// memory after the first minute. Each run also starts the application without an address, lets
// its page settle and plays the file from the page (see playback.js): the main thread's longest
// stall from the page's first call to the player until the first position, against its longest
// stall during steady playback right after (StallProbe.cpp). Needs a display (run under
// xvfb-run: see run.sh).
//
// With --threads 1 it prints each spell's busiest threads of the application's tree and of mpv's
// (percent of a core and wake-ups a second, per process and thread name), and says on standard
// error when each spell starts.
//
// usage: bench-host-playback [--runs N] [--seconds S] [--soak MINUTES] [--first-play-only 1] [--threads 1]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DesktopWindows.h"
#include "NullSinkSoundServer.h"
#include "Native/Player/Engine.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "Platform/Value.h"
#include "ProcessTree.h"

namespace {

using nelm::bench::CpuShare;

struct Options {
  int runs = 3;
  int seconds = 15;       // each measured spell
  int settleSeconds = 3;  // before each spell
  int soakMinutes = 0;
  bool firstPlayOnly = false;  // only the stalls of the first play, no CPU figures
  bool threads = false;        // print each spell's threads
};

struct Setup {
  std::string bus;
  std::string soundServer;
  std::string url;
  Options options;
};

void pause(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// One measured spell: the application's tree and mpv's over the same seconds.
struct Spell {
  CpuShare app;
  CpuShare mpv;
  double ratio() const { return app.tree / mpv.tree; }
};

// The spell's threads of the application's tree that ran at least 0.01 % of a core or woke.
void printThreads(const char* spell, const nelm::bench::TreeSample& earlier, const nelm::bench::TreeSample& later,
                  double seconds) {
  std::printf("  threads, %s (%% of a core, wake-ups/s):\n", spell);
  for (const auto& share : nelm::bench::threadsBetween(earlier, later, seconds)) {
    if (share.percent < 0.01 && share.wakeUps < 0.1) continue;
    std::printf("    %-16s %-24s %6.2f %7.1f\n", share.process.c_str(), share.thread.c_str(), share.percent,
                share.wakeUps);
  }
}

Spell cpuOver(pid_t app, pid_t mpv, int seconds, const char* spell, bool threads) {
  // On standard error at once, so that a profiler can be pointed at the spell while it runs.
  if (threads) std::fprintf(stderr, "spell starts: %s, %d s (application %d, mpv %d)\n", spell, seconds, app, mpv);
  auto appEarlier = nelm::bench::sampleTree(app);
  auto mpvEarlier = nelm::bench::sampleTree(mpv);
  auto start = std::chrono::steady_clock::now();
  pause(seconds);
  auto appLater = nelm::bench::sampleTree(app);
  auto mpvLater = nelm::bench::sampleTree(mpv);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (threads) {
    printThreads(spell, appEarlier, appLater, elapsed);
    printThreads("mpv beside it", mpvEarlier, mpvLater, elapsed);
    std::fflush(stdout);
  }
  return {nelm::bench::cpuBetween(appEarlier, appLater, elapsed), nelm::bench::cpuBetween(mpvEarlier, mpvLater, elapsed)};
}

// mpv playing the stream, with the meter's astats filter when `levels`, started and stopped by
// the object.
class PlayingMpv {
 public:
  PlayingMpv(const Setup& setup, bool levels) : env_(setup.bus) {
    env_.set("PULSE_SERVER", setup.soundServer);
    std::vector<std::string> argv{"mpv", "--no-config", "--no-video", "--ao=pulse", "--really-quiet"};
    if (levels) argv.push_back(std::string("--af=") + nelm::player::kMeterFilter);
    argv.push_back(setup.url);
    pid_ = nelm::bench::startProgram(argv, env_.get());
  }
  ~PlayingMpv() { nelm::bench::stopProgram(pid_); }
  PlayingMpv(const PlayingMpv&) = delete;
  PlayingMpv& operator=(const PlayingMpv&) = delete;
  pid_t pid() const { return pid_; }

 private:
  nelm::bench::Environment env_;
  pid_t pid_ = -1;
};

// The application playing the stream, started and stopped by the object.
class PlayingApplication {
 public:
  PlayingApplication(const Setup& setup, bool levels) : env_(setup.bus) {
    env_.set("PULSE_SERVER", setup.soundServer);
    env_.set("NELM_URL", setup.url);
    std::string playback = nelm::files::readFile(std::string(NELM_SOURCE_DIR) + "/bench/host/playback.js").value_or("");
    std::string start = "nelmProbeFinish(nelmBenchPlayback(" + nelm::Value(setup.url).dump() + ", " +
                        (levels ? "true" : "false") + "));";
    std::string program = nelm::bench::prepareApplication(dir_.path(), playback + "\n" + start, env_);
    pid_ = nelm::bench::startProgram({program}, env_.get());
    if (!nelm::bench::waitForReport(nelm::bench::reportPath(dir_.path()), "\"kind\":\"playing\"", 60)) {
      std::fprintf(stderr, "the application never started playing\n");
      ::kill(pid_, SIGKILL);
      std::exit(1);
    }
  }
  ~PlayingApplication() { nelm::bench::stopProgram(pid_); }
  PlayingApplication(const PlayingApplication&) = delete;
  PlayingApplication& operator=(const PlayingApplication&) = delete;
  pid_t pid() const { return pid_; }

 private:
  nelm::bench::ScratchDir dir_;
  nelm::bench::Environment env_;
  pid_t pid_ = -1;
};

// The main thread's longest stalls, in milliseconds.
struct StallFigures {
  double firstPlay = 0;
  double steady = 0;
};

// The figure of report line `kind` (its "stallMs"); NaN when there is none.
double stallReported(const std::string& reportPath, const std::string& kind) {
  std::string lines = nelm::files::readFile(reportPath).value_or("");
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    nelm::Value line = nelm::Value::parse(lines.substr(start, end - start), nullptr, false);
    if (line.is_object() && line.value("kind", "") == kind && line.contains("stallMs") && line["stallMs"].is_number()) {
      return line["stallMs"].get<double>();
    }
    start = end + 1;
  }
  return std::nan("");
}

StallFigures measureFirstPlay(const Setup& setup) {
  constexpr int kSteadySeconds = 5;
  nelm::bench::ScratchDir dir;
  nelm::bench::Environment env(setup.bus);
  env.set("PULSE_SERVER", setup.soundServer);
  std::string playback = nelm::files::readFile(std::string(NELM_SOURCE_DIR) + "/bench/host/playback.js").value_or("");
  std::string start = "nelmProbeFinish(nelmBenchFirstPlay(" + nelm::Value(setup.url).dump() + ", " +
                      std::to_string(kSteadySeconds) + "));";
  std::string program = nelm::bench::prepareApplication(dir.path(), playback + "\n" + start, env);
  pid_t pid = nelm::bench::startProgram({program}, env.get());
  std::string report = nelm::bench::reportPath(dir.path());
  bool done = nelm::bench::waitForReport(report, "\"kind\":\"steady\"", 60 + kSteadySeconds);
  nelm::bench::stopProgram(pid);
  if (!done) {
    std::fprintf(stderr, "the application never finished its first play; its page reported:\n%s\n",
                 nelm::files::readFile(report).value_or("").c_str());
  }
  // A figure the page never reported stays NaN and shows as such.
  return {stallReported(report, "firstPlay"), stallReported(report, "steady")};
}

struct ApplicationFigures {
  Spell shown;
  Spell minimised;
  Spell hidden;
};

// The application with mpv beside it (with the same filter when `levels`): shown, minimised, then
// closed to the tray.
ApplicationFigures measureApplication(const Setup& setup, bool levels) {
  ApplicationFigures figures;
  PlayingMpv mpv(setup, levels);
  PlayingApplication app(setup, levels);
  pause(setup.options.settleSeconds);
  const bool threads = setup.options.threads;
  figures.shown = cpuOver(app.pid(), mpv.pid(), setup.options.seconds, levels ? "shown, meter on" : "shown, meter off", threads);
  if (!nelm::bench::minimiseWindowOf(app.pid())) std::fprintf(stderr, "the application's window cannot be minimised\n");
  pause(setup.options.settleSeconds);
  figures.minimised = cpuOver(app.pid(), mpv.pid(), setup.options.seconds, "minimised", threads);
  if (!nelm::bench::restoreWindowOf(app.pid())) std::fprintf(stderr, "the application's window cannot be restored\n");
  pause(1);
  if (!nelm::bench::closeWindowOf(app.pid())) std::fprintf(stderr, "the application has no window to close\n");
  pause(setup.options.settleSeconds);
  figures.hidden = cpuOver(app.pid(), mpv.pid(), setup.options.seconds, "closed to the tray", threads);
  return figures;
}

struct Run {
  ApplicationFigures app, appLevels;
  StallFigures stalls;
};

double medianOf(const std::vector<Run>& runs, double (*field)(const Run&)) {
  std::vector<double> values;
  for (const auto& run : runs) values.push_back(field(run));
  return nelm::bench::median(values);
}

// Median share per process name over `shares`.
std::string breakdown(const std::vector<CpuShare>& shares) {
  std::map<std::string, std::vector<double>> byName;
  for (const auto& share : shares) {
    for (const auto& [name, percent] : share.byName) byName[name].push_back(percent);
  }
  std::string text;
  char item[160];
  for (const auto& [name, values] : byName) {
    std::snprintf(item, sizeof item, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(), nelm::bench::median(values));
    text += item;
  }
  return text;
}

// Each line: the application's median, mpv's median over the same spells, and the median of the
// spells' own ratios (each spell's application figure over mpv's in that spell), against its goal;
// where a line also bounds every single spell, the spells' range against that bound.
void reportCpu(const std::vector<Run>& runs) {
  struct Line {
    const char* name;
    const Spell& (*spell)(const Run&);
    bool levels;
    double goal;        // for the median of the spells' ratios
    double singleGoal;  // for each spell's ratio; 0: none
  };
  // Shown, the page draws the position and the meter; hidden, the application should cost what
  // the engine costs.
  constexpr double kShown = 1.5, kHidden = 1.1, kHiddenSingle = 1.2;
  const Line lines[] = {
      {"window shown, meter off", [](const Run& r) -> const Spell& { return r.app.shown; }, false, kShown, 0},
      {"window minimised, meter off", [](const Run& r) -> const Spell& { return r.app.minimised; }, false, kHidden,
       kHiddenSingle},
      {"window closed to the tray, meter off", [](const Run& r) -> const Spell& { return r.app.hidden; }, false,
       kHidden, kHiddenSingle},
      {"window shown, meter on", [](const Run& r) -> const Spell& { return r.appLevels.shown; }, true, kShown, 0},
      {"window minimised, meter on", [](const Run& r) -> const Spell& { return r.appLevels.minimised; }, true,
       kHidden, kHiddenSingle},
      {"window closed to the tray, meter on", [](const Run& r) -> const Spell& { return r.appLevels.hidden; }, true,
       kHidden, kHiddenSingle},
  };
  std::printf("playback, %% of one core, median of %zu runs, mpv playing beside the application "
              "(mpv --no-video --ao=pulse, with the meter's astats filter where the meter is on):\n",
              runs.size());
  for (const auto& line : lines) {
    std::vector<double> app, mpv, ratios;
    std::vector<CpuShare> shares;
    for (const auto& run : runs) {
      const Spell& spell = line.spell(run);
      app.push_back(spell.app.tree);
      mpv.push_back(spell.mpv.tree);
      ratios.push_back(spell.ratio());
      shares.push_back(spell.app);
    }
    double ratio = nelm::bench::median(ratios);
    std::printf("  nelm, %-37s %6.2f, mpv %.2f: %.2fx mpv%s", line.name, nelm::bench::median(app),
                nelm::bench::median(mpv), ratio, line.levels ? " with astats" : "");
    std::printf(" (goal: at most %.1fx, %s)", line.goal, ratio <= line.goal ? "met" : "NOT met");
    if (line.singleGoal > 0) {
      auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("\n      single spells %.2fx to %.2fx (goal: each at most %.1fx, %s)", *low, *high, line.singleGoal,
                  *high <= line.singleGoal ? "met" : "NOT met");
    }
    std::printf("\n      by process: %s\n", breakdown(shares).c_str());
  }
}

void reportStalls(const std::vector<Run>& runs) {
  double firstPlay = medianOf(runs, [](const Run& r) { return r.stalls.firstPlay; });
  double steady = medianOf(runs, [](const Run& r) { return r.stalls.steady; });
  std::printf("main thread's longest stall, ms, median of %zu runs: first play %.1f, steady playback %.1f "
              "(goal: first play within 2x steady, %s)\n",
              runs.size(), firstPlay, steady, firstPlay <= 2 * steady ? "met" : "NOT met");
}

// Plays for `minutes` and compares the tree's memory with the memory after the first minute.
void soak(const Setup& setup, int minutes) {
  PlayingApplication app(setup, true);
  pause(60);
  auto first = nelm::bench::sampleTree(app.pid());
  std::printf("soak: after 1 minute %.1f MiB PSS, %.1f MiB summed RSS\n", first.pssKiB / 1024.0, first.rssKiB / 1024.0);
  nelm::bench::TreeSample last = first;
  for (int minute = 2; minute <= minutes; ++minute) {
    pause(60);
    last = nelm::bench::sampleTree(app.pid());
    if (minute % 5 == 0 || minute == minutes) {
      std::printf("soak: after %d minutes %.1f MiB PSS, %.1f MiB summed RSS\n", minute, last.pssKiB / 1024.0,
                  last.rssKiB / 1024.0);
      std::fflush(stdout);
    }
  }
  double growth = 100.0 * (double(last.pssKiB) / double(first.pssKiB) - 1);
  std::printf("soak: memory after %d minutes is %+.1f%% of the memory after 1 minute by PSS (goal: within 5%%, %s)\n",
              minutes, growth, std::abs(growth) <= 5 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (const auto& [flag, value] : nelm::bench::numberFlags(argc, argv)) {
    if (flag == "--runs") options.runs = std::max(1, value);
    else if (flag == "--first-play-only") options.firstPlayOnly = value != 0;
    else if (flag == "--seconds") options.seconds = std::max(1, value);
    else if (flag == "--soak") options.soakMinutes = std::max(0, value);
    else if (flag == "--threads") options.threads = value != 0;
  }
  if (!nelm::bench::hasDisplay()) return 2;
  nelm::bench::ScratchDir dir;
  // Long enough for one application run (two spells), or for the soak.
  int streamSeconds = std::max(300, options.soakMinutes * 60 + 180);
  std::string stream = dir.path() + "/stream.m4a";
  auto made = nelm::runChild("/usr/bin/ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=" + std::to_string(streamSeconds), "-ac",
                                                 "2", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", stream});
  if (!nelm::files::readFile(stream)) {
    std::fprintf(stderr, "ffmpeg could not make the stream\n");
    return 1;
  }
  nelm::bench::PrivateBus bus;
  nelm::bench::NullSinkSoundServer sound(dir.path());
  if (bus.address().empty() || !sound.ready()) {
    std::fprintf(stderr, "cannot start the private bus or the sound server\n");
    return 1;
  }
  Setup setup{bus.address(), sound.address(), "file://" + stream, options};

  std::vector<Run> runs;
  for (int i = 0; i < options.runs; ++i) {
    Run run;
    if (!options.firstPlayOnly) {
      run.app = measureApplication(setup, false);
      run.appLevels = measureApplication(setup, true);
      auto line = [](const Spell& spell) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f%% (mpv %.2f%%)", spell.app.tree, spell.mpv.tree);
        return std::string(text);
      };
      std::printf("run %d: nelm meter off: shown %s, minimised %s, in the tray %s | meter on, mpv with astats: "
                  "shown %s, minimised %s, in the tray %s\n",
                  i + 1, line(run.app.shown).c_str(), line(run.app.minimised).c_str(), line(run.app.hidden).c_str(),
                  line(run.appLevels.shown).c_str(), line(run.appLevels.minimised).c_str(),
                  line(run.appLevels.hidden).c_str());
    }
    run.stalls = measureFirstPlay(setup);
    std::printf("run %d: main thread's longest stall: first play %.1f ms, steady playback %.1f ms\n", i + 1,
                run.stalls.firstPlay, run.stalls.steady);
    std::fflush(stdout);
    runs.push_back(run);
  }
  if (!options.firstPlayOnly) reportCpu(runs);
  reportStalls(runs);
  if (options.soakMinutes > 0) soak(setup, options.soakMinutes);
  return 0;
}
