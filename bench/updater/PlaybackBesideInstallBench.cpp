// Playback beside an extractor install: nelm-host plays a tone in real time with the level meter
// on, first alone, then while its updater installs a large extractor from a loopback update host
// over and over. Prints, for both phases in one run, the CPU time of the player's threads (every
// thread of the host except the updater queue's background ones), their share of the wall time,
// and the rate of "onProgress" events; and how much the installs did meanwhile. The updater's
// threads are told apart by name: its queue's thread and the threads it starts (libcurl's) carry
// the queue's label.
//
// usage: updater_playback_bench [--seconds N] [--size-mb N] [--cpus N]
//        (or: bash bench/updater/run-beside-playback.sh ...)
//
// --cpus N (default 1) pins nelm-host to N processors of this machine, so the install competes
// with playback for the same processor; 0 leaves it unpinned. The sound server is a private
// PulseAudio server with a null sink (real time); its own CPU time is not counted.

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "tests/player/SoundServer.h"
#include "tests/updater/UpdaterFixtures.h"

using namespace nelm;
using namespace nelm::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUpdaterThreadName = "(nelm.extractor.";  // "nelm.extractor.updater", cut to 15

struct ThreadTimes {
  double seconds = 0;
  bool updater = false;
  bool background = false;  // scheduled as SCHED_BATCH
};

// CPU seconds of every live thread of `pid`, by thread id, from /proc/PID/task/TID/stat.
std::map<std::string, ThreadTimes> threadTimes(pid_t pid) {
  std::map<std::string, ThreadTimes> times;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& tid : files::listDirectory(tasks)) {
    auto stat = files::readFile(tasks + "/" + tid + "/stat");
    if (!stat) continue;
    // Fields after the command name, which ends with the last ')': field 3 comes first.
    std::istringstream rest(stat->substr(stat->rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 39) continue;
    ThreadTimes t;
    t.seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;  // utime, stime
    t.background = std::stoi(fields[38]) == SCHED_BATCH;                  // policy
    t.updater = stat->find(kUpdaterThreadName) != std::string::npos;
    times[tid] = t;
  }
  return times;
}

struct Spent {
  double player = 0;
  double updater = 0;
  bool updaterInBackground = true;  // every updater thread seen ran as SCHED_BATCH
};

// The CPU seconds spent between two samples by the player's threads and by the updater's.
Spent spent(const std::map<std::string, ThreadTimes>& before, const std::map<std::string, ThreadTimes>& after) {
  Spent total;
  for (const auto& [tid, now] : after) {
    auto earlier = before.find(tid);
    const double delta = now.seconds - (earlier == before.end() ? 0 : earlier->second.seconds);
    (now.updater ? total.updater : total.player) += delta;
    if (now.updater && !now.background) total.updaterInBackground = false;
  }
  return total;
}

struct Phase {
  double wallSeconds = 0;
  double playerCpu = 0;
  double updaterCpu = 0;
  bool updaterInBackground = true;
  int progressEvents = 0;
  int installs = 0;
};

class Bench {
 public:
  Bench(int cpus, std::size_t sizeBytes) {
    tool_ = makeFakeExtractor(scratch_ / "yt-dlp", "2026.07.01", 0, sizeBytes);
    server_.putFile("/tools/yt-dlp", tool_.path);
    const std::string manifest = manifestText(1, {toolEntry("2026.07.01", tool_, {server_.url("/tools/yt-dlp")})});
    server_.put(kPrimaryPath, manifest);
    server_.put(std::string(kPrimaryPath) + ".sig", key_.sign(manifest));

    std::vector<std::string> env = sound_.environment();
    env.push_back("XDG_DATA_HOME=" + data_.path());
    // The host inherits the processors of the thread that starts it.
    cpu_set_t all;
    ::sched_getaffinity(0, sizeof all, &all);
    if (cpus > 0) {
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (int cpu = CPU_SETSIZE - 1, left = cpus; cpu >= 0 && left > 0; --cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &pinned);
          --left;
        }
      }
      ::sched_setaffinity(0, sizeof pinned, &pinned);
    }
    host_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"--manifest-url", server_.url(kPrimaryPath), "--trusted-key", key_.publicKeyBase64()},
        env);
    ::sched_setaffinity(0, sizeof all, &all);
  }

  bool ready() const { return sound_.ready(); }

  bool startPlayback(double seconds) {
    const std::string file = scratch_ / "tone.wav";
    if (!writeTone(file, seconds)) return false;
    host_->send(std::string(R"({"listen":"Player"})"));
    host_->send(std::string(R"({"id":1,"module":"Player","method":"enableLevels","args":[true]})"));
    host_->send(Value{{"id", 2}, {"module", "Player"}, {"method", "load"}, {"args", {file, 0}}});
    return host_->answerTo(2, std::chrono::seconds(30)).has_value() && waitForProgress();
  }

  // Plays for `seconds`, installing the extractor again and again meanwhile when `install`.
  Phase measure(double seconds, bool install) {
    Phase phase;
    bool installing = false;
    const auto startInstall = [&] {
      files::removeAll(data_.path() + "/Nelm");  // every round is a whole first install
      host_->send(std::string(R"({"updater":"checkNow"})"));
      host_->send(std::string(R"({"updater":"drain"})"));
      installing = true;
    };
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::duration<double>(seconds);
    const auto before = threadTimes(host_->pid());
    if (install) startInstall();
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto line = host_->nextLine(std::max(left, std::chrono::milliseconds(1)));
      if (!line) continue;
      if (line->find("\"onProgress\"") != std::string::npos) ++phase.progressEvents;
      if (line->find("\"idle\"") != std::string::npos && installing) {
        ++phase.installs;
        installing = false;
        if (install) startInstall();
      }
    }
    const auto after = threadTimes(host_->pid());
    phase.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    const Spent cpu = spent(before, after);
    phase.playerCpu = cpu.player;
    phase.updaterCpu = cpu.updater;
    phase.updaterInBackground = cpu.updaterInBackground;
    // Let the last install finish outside the measurement.
    if (installing) host_->nextMatching([](const Value& v) { return v.contains("updater") && v["updater"] == "idle"; },
                                        std::chrono::seconds(120));
    return phase;
  }

  std::size_t toolSize() const { return static_cast<std::size_t>(tool_.size); }

 private:
  bool waitForProgress() {
    return host_->nextMatching([](const Value& v) { return v.contains("event") && v["event"] == "onProgress"; },
                               std::chrono::seconds(30))
        .has_value();
  }

  TempDir data_, scratch_;
  SoundServer sound_;
  LoopbackServer server_;
  SigningKey key_;
  FakeTool tool_;
  std::unique_ptr<HostProcess> host_;
};

void print(const char* label, const Phase& p) {
  std::printf("%-22s %8.3f CPU-s  %6.2f %%  %6.2f onProgress/s", label, p.playerCpu,
              100.0 * p.playerCpu / p.wallSeconds, p.progressEvents / p.wallSeconds);
  if (p.installs > 0 || p.updaterCpu > 0.01)
    std::printf("   (installs finished: %d, updater %.3f CPU-s, %s)", p.installs, p.updaterCpu,
                p.updaterInBackground ? "background priority" : "NOT at background priority");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  long sizeMb = 100;
  int cpus = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) seconds = std::max(2.0, std::atof(argv[++i]));
    else if (arg == "--size-mb" && i + 1 < argc) sizeMb = std::max(1L, std::atol(argv[++i]));
    else if (arg == "--cpus" && i + 1 < argc) cpus = std::max(0, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: updater_playback_bench [--seconds N] [--size-mb N] [--cpus N]\n");
      return 2;
    }
  }
  Bench bench(cpus, static_cast<std::size_t>(sizeMb) << 20);
  if (!bench.ready()) {
    std::fprintf(stderr, "the private PulseAudio server did not start\n");
    return 1;
  }
  if (!bench.startPlayback(2 * seconds + 30)) {
    std::fprintf(stderr, "nelm-host did not start playing\n");
    return 1;
  }
  const Phase alone = bench.measure(seconds, false);
  const Phase beside = bench.measure(seconds, true);
  std::printf("nelm-host %s, real-time playback with the level meter, %.0f s per phase, a %zu-byte extractor\n",
              cpus > 0 ? ("pinned to " + std::to_string(cpus) + " processor(s)").c_str() : "unpinned", seconds,
              bench.toolSize());
  print("playback alone", alone);
  print("playback + installs", beside);
  if (beside.installs == 0) {
    std::fprintf(stderr, "no install finished during the second phase: raise --seconds or lower --size-mb\n");
    return 1;
  }
  std::printf("with installs / alone: player CPU %.2fx, onProgress rate %.2fx (goal: both about 1)\n",
              beside.playerCpu / alone.playerCpu,
              (beside.progressEvents / beside.wallSeconds) / (alone.progressEvents / alone.wallSeconds));
  return 0;
}
