#include "WindowManager.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace nelm::test {

namespace {

// Whether a window manager has set _NET_SUPPORTING_WM_CHECK on the root window, as EWMH window
// managers do once they manage the screen.
bool windowManagerAnnounced() {
  const char* argv[] = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", nullptr};
  char* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr)) {
    return false;
  }
  std::unique_ptr<char, decltype(&g_free)> text(out, g_free);
  return g_spawn_check_wait_status(status, nullptr) && std::string(text.get()).find("window id #") != std::string::npos;
}

}  // namespace

WindowManager::WindowManager() {
  // On a loaded machine openbox now and then never takes the screen: a few tries, each generous.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    stop();
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    process_ = GObjectRef<GSubprocess>(g_subprocess_newv(
        argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        nullptr));
    if (!process_) return;
    running_ = waitUntil(windowManagerAnnounced, std::chrono::seconds(20));
  }
}

WindowManager::~WindowManager() { stop(); }

void WindowManager::stop() {
  if (!process_) return;
  g_subprocess_send_signal(process_.get(), SIGTERM);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
  process_ = GObjectRef<GSubprocess>();
}

}  // namespace nelm::test
