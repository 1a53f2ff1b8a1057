/*
 * Runs a private PulseAudio daemon with a null sink and anonymous unix-socket access, kept in its
 * own runtime folder. The constructor polls it with pactl until it answers. The server and every
 * pactl probe share one launcher environment, so pactl reaches the server through the same
 * PULSE_SERVER. The destructor stops the daemon through stop().
 */
#include "NullSinkSoundServer.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace nelm::bench {

namespace {

// Accepts null for a server that never spawned; otherwise sends SIGTERM and waits so the process
// is reaped.
void stop(GSubprocess* process) {
  if (!process) return;
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
}

}  // namespace

NullSinkSoundServer::NullSinkSoundServer(const std::string& dir) {
  std::string runtime = dir + "/pulse-runtime";
  ::mkdir(runtime.c_str(), 0700);
  // Clients are pointed at pulse/native under the runtime folder, which is the server's
  // XDG_RUNTIME_DIR below.
  address_ = "unix:" + runtime + "/pulse/native";
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // On no bus: with a display and no bus address, libdbus (dbus-x11) would give it the display's
  // bus, where a second server (or the desktop's own) already holds the server's name.
  g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
  // The bus address names a socket nothing listens on.
  std::string noBus = "unix:path=" + runtime + "/no-bus";
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "PULSE_SERVER", address_.c_str(), TRUE);
  server_ = g_subprocess_launcher_spawn(launcher, nullptr, "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                                        "--load=module-null-sink sink_name=null",
                                        "--load=module-native-protocol-unix auth-anonymous=1", nullptr);
  // Tries up to 100 times, 100 ms apart, which is about 10 s. Stops at the first success, and is
  // skipped entirely when the spawn failed, leaving ready_ false.
  for (int i = 0; server_ && i < 100 && !ready_; ++i) {
    GSubprocess* info = g_subprocess_launcher_spawn(launcher, nullptr, "pactl", "info", nullptr);
    // wait_check is true only when pactl exits with status 0.
    ready_ = info && g_subprocess_wait_check(info, nullptr, nullptr);
    if (info) g_object_unref(info);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  g_object_unref(launcher);
}

NullSinkSoundServer::~NullSinkSoundServer() { stop(server_); }

}  // namespace nelm::bench
