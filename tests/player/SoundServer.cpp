#include "tests/player/SoundServer.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <variant>

namespace nelm::test {

namespace {

bool serverAnswers() {
  ChildOptions options;
  options.timeout = std::chrono::seconds(5);
  auto result = runChild("/usr/bin/pactl", {"info"}, options);
  auto* done = std::get_if<ChildResult>(&result);
  return done && done->end.succeeded();
}

bool runSox(const std::vector<std::string>& args) {
  ChildOptions options;
  options.timeout = std::chrono::seconds(30);
  auto result = runChild("/usr/bin/sox", args, options);
  auto* done = std::get_if<ChildResult>(&result);
  return done && done->end.succeeded();
}

}  // namespace

SoundServer::SoundServer() {
  ::chmod(runtimeDir_.path().c_str(), 0700);
  runtimeEnv_.emplace("XDG_RUNTIME_DIR", runtimeDir_.path());
  serverEnv_.emplace("PULSE_SERVER", "unix:" + runtimeDir_.path() + "/pulse/native");
  ChildOptions options;
  options.stderrMode = StreamMode::discard;
  // On no bus at all: every server claims the same name on its session bus, so a second server
  // on a shared bus refuses to start, and libdbus gives a process with a display and no bus
  // address the display's own bus (dbus-x11's autolaunch). The address names a socket nobody
  // listens on, so the server finds no bus and goes on without one. Its home and configuration
  // folders are its own: the user's ~/.config/pulse stays unread. Anonymous access: clients read
  // the cookie of their own home.
  const std::string& dir = runtimeDir_.path();
  server_ = ChildProcess::create("/usr/bin/env",
                                 {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "PULSE_RUNTIME_PATH", "-u",
                                  "PULSE_STATE_PATH", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus",
                                  "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "/usr/bin/pulseaudio",
                                  "--daemonize=no", "-n", "--exit-idle-time=-1",
                                  "--load=module-null-sink sink_name=null",
                                  "--load=module-native-protocol-unix auth-anonymous=1"},
                                 options);
  if (server_->launch()) return;
  ready_ = waitUntil([] { return serverAnswers(); }, std::chrono::seconds(20));
}

SoundServer::~SoundServer() {
  if (server_ && server_->pid() > 0) {
    server_->terminate();
    server_->waitUntilExit();
  }
}

std::vector<std::string> SoundServer::environment() const {
  return {"XDG_RUNTIME_DIR=" + runtimeDir_.path(), "PULSE_SERVER=unix:" + runtimeDir_.path() + "/pulse/native"};
}

bool writeTone(const std::string& path, double seconds) {
  return runSox({"-n", "-r", "44100", "-c", "2", path, "synth", std::to_string(seconds), "sine", "440"});
}

bool writeSilence(const std::string& path, double seconds) {
  return runSox({"-n", "-r", "44100", "-c", "2", path, "trim", "0", std::to_string(seconds)});
}

bool writeNoise(const std::string& path, double seconds) {
  return runSox({"-n", "-r", "44100", "-c", "2", path, "synth", std::to_string(seconds), "pinknoise", "vol", "0.5"});
}

bool writeRandomBytes(const std::string& path) {
  std::mt19937 bytes(21);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(bytes() & 0xff));
  return static_cast<bool>(out.flush());
}

}  // namespace nelm::test
