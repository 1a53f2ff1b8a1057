// CPU cost of playback: nelm-host playing a 60 s AAC file at speed 4 with the level meter on and a
// listener attached, against the mpv player on the same file with the same meter filter.
//
// usage: player_bench [--runs N] [--host PATH]     (or: bash bench/player/run.sh)
//
// nelm-host plays through its default audio output, so the benchmark starts a private PulseAudio
// server with a null sink (real time at the given speed); mpv runs as
// `mpv --no-video --ao=null --speed=4 --af=<meter>` (and, for reference, the same with
// --ao=pulse into the same server). CPU seconds are user + system time of each
// child, taken from wait4; the sound server's own time is not counted for either.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Native/Player/Engine.h"
#include "Platform/UniqueFd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Measured {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  bool ok = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Spawns `argv` with stdin and stdout on pipes (when asked) and stderr to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, nelm::UniqueFd* in, nelm::UniqueFd* out) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in && ::pipe2(inPipe, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out && ::pipe2(outPipe, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (in) {
    ::close(inPipe[0]);
    in->reset(inPipe[1]);
  }
  if (out) {
    ::close(outPipe[1]);
    out->reset(outPipe[0]);
  }
  return pid;
}

Measured reap(pid_t pid, Clock::time_point started) {
  Measured m;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return m;
  m.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

bool runQuietly(const std::vector<std::string>& argv) { return reap(spawn(argv, nullptr, nullptr), Clock::now()).ok; }

Measured runHost(const std::string& hostPath, const std::string& file) {
  nelm::UniqueFd in, out;
  auto started = Clock::now();
  pid_t pid = spawn({hostPath}, &in, &out);
  if (pid < 0) return {};
  std::string commands =
      "{\"listen\":\"Player\"}\n"
      "{\"id\":1,\"module\":\"Player\",\"method\":\"enableLevels\",\"args\":[true]}\n"
      "{\"id\":2,\"module\":\"Player\",\"method\":\"setSpeed\",\"args\":[4]}\n"
      "{\"id\":3,\"module\":\"Player\",\"method\":\"load\",\"args\":[\"" + file + "\",0]}\n";
  if (::write(in.get(), commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) return {};
  // Read the events until the natural end; the host keeps playing while its input stays open.
  std::string seen;
  char buffer[65536];
  while (seen.find("\"onEnded\"") == std::string::npos) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
  }
  in.reset();
  while (::read(out.get(), buffer, sizeof buffer) > 0) {
  }
  return reap(pid, started);
}

// `audioOutput` "null" is the reference run; "pulse" plays into the same sound server as
// nelm-host, which shows how much of the difference is the audio output alone.
Measured runMpv(const std::string& file, const std::string& audioOutput) {
  auto started = Clock::now();
  pid_t pid = spawn({"mpv", "--no-config", "--no-video", "--ao=" + audioOutput, "--speed=4",
                     std::string("--af=") + nelm::player::kMeterFilter, file},
                    nullptr, nullptr);
  if (pid < 0) return {};
  return reap(pid, started);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string hostPath = NELM_HOST_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--host" && i + 1 < argc) hostPath = argv[++i];
    else {
      std::fprintf(stderr, "usage: player_bench [--runs N] [--host PATH]\n");
      return 2;
    }
  }

  char pattern[] = "/tmp/nelm-player-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  std::string runtime = dir + "/run";
  ::mkdir(runtime.c_str(), 0700);
  std::string file = dir + "/tone60.m4a";
  if (!runQuietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-c:a", "aac",
                   "-b:a", "128k", file})) {
    std::fprintf(stderr, "ffmpeg could not make the test file\n");
    return 1;
  }

  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
  // On no bus: a second server on a shared one (say, from a parallel test, or the display's bus
  // that dbus-x11 gives a process with a display and no bus address) refuses to start.
  pid_t server = spawn({"env", "-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/no-bus",
                        "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                        "--load=module-null-sink sink_name=null",
                        "--load=module-native-protocol-unix auth-anonymous=1"},
                       nullptr, nullptr);
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = runQuietly({"pactl", "info"});
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int exitCode = 0;
  if (!ready) {
    std::fprintf(stderr, "the private PulseAudio server did not start\n");
    exitCode = 1;
  } else {
    std::vector<double> hostCpu, mpvCpu, mpvPulseCpu;
    for (int run = 0; run < runs; ++run) {
      Measured host = runHost(hostPath, file);
      Measured mpv = runMpv(file, "null");
      Measured mpvPulse = runMpv(file, "pulse");
      if (!host.ok || !mpv.ok || !mpvPulse.ok) {
        std::fprintf(stderr, "run %d failed (nelm-host ok=%d, mpv ok=%d, mpv on the sound server ok=%d)\n", run + 1,
                     host.ok, mpv.ok, mpvPulse.ok);
        exitCode = 1;
        break;
      }
      std::printf("run %d: nelm-host %.3f CPU-s (%.1f s wall), mpv --ao=null %.3f CPU-s (%.1f s wall), "
                  "mpv --ao=pulse %.3f CPU-s (%.1f s wall)\n",
                  run + 1, host.cpuSeconds, host.wallSeconds, mpv.cpuSeconds, mpv.wallSeconds, mpvPulse.cpuSeconds,
                  mpvPulse.wallSeconds);
      hostCpu.push_back(host.cpuSeconds);
      mpvCpu.push_back(mpv.cpuSeconds);
      mpvPulseCpu.push_back(mpvPulse.cpuSeconds);
    }
    if (exitCode == 0) {
      std::printf("median: nelm-host %.3f CPU-s, mpv --ao=null %.3f CPU-s, ratio %.2fx (goal: at most 1.10x); "
                  "mpv --ao=pulse %.3f CPU-s, ratio %.2fx\n",
                  median(hostCpu), median(mpvCpu), median(hostCpu) / median(mpvCpu), median(mpvPulseCpu),
                  median(hostCpu) / median(mpvPulseCpu));
    }
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
  return exitCode;
}
