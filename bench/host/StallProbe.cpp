// A module the playback benchmark loads into the application beside the test probe (same
// LD_PRELOAD library): it measures how long the main thread goes without running its main loop.
// While a window is open, a 1 ms timeout on the default main context notes the largest gap
// between its ticks; a gap much longer than the interval is a spell in which the window could
// neither redraw nor take input. Nothing ticks while no window is open, so the CPU figures taken
// outside the windows are not disturbed.
#include <glib.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "Framework/ModuleExportTable.h"

namespace {

// Shared by the module (method queue) and its timeout (main thread).
struct Gaps {
  std::mutex mutex;
  gint64 lastTick = 0;  // monotonic microseconds
  gint64 largest = 0;
};

struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

class StallProbe : public nelm::UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }

  // Method queue; returns at once. Starts a window: the largest gap is counted from now on;
  // resolves null once the ticks have been asked for.
  void open(nelm::ResolveCallback resolve, nelm::RejectCallback) {
    {
      std::lock_guard lock(gaps_.mutex);
      gaps_.lastTick = g_get_monotonic_time();
      gaps_.largest = 0;
    }
    if (!ticker_) {
      ticker_.reset(g_timeout_source_new(1));
      // The module lives until the process ends (modules are never torn down), so its gaps
      // outlive any tick still running when the window closes.
      g_source_set_callback(ticker_.get(), &StallProbe::tick, &gaps_, nullptr);
      g_source_attach(ticker_.get(), g_main_context_default());
    }
    resolve(nullptr);
  }

  // Method queue; returns at once. Ends the window and resolves with its largest gap in
  // milliseconds, counting the one still running.
  void close(nelm::ResolveCallback resolve, nelm::RejectCallback) {
    ticker_.reset();
    std::lock_guard lock(gaps_.mutex);
    gint64 running = g_get_monotonic_time() - gaps_.lastTick;
    resolve(static_cast<double>(std::max(gaps_.largest, running)) / 1000.0);
  }

 private:
  // Main thread, once per tick.
  static gboolean tick(gpointer data) {
    Gaps& gaps = *static_cast<Gaps*>(data);
    gint64 now = g_get_monotonic_time();
    std::lock_guard lock(gaps.mutex);
    gaps.largest = std::max(gaps.largest, now - gaps.lastTick);
    gaps.lastTick = now;
    return G_SOURCE_CONTINUE;
  }

  Gaps gaps_;
  std::unique_ptr<GSource, SourceDestroy> ticker_;
};

const nelm::ModuleRegistration initialize_StallProbe = nelm::ModuleRegistration::of<StallProbe>(
    "StallProbe", nelm::ModuleExportTable{"", {
        nelm::exportMethod<&StallProbe::open>("open:(ResolveCallback)resolve reject:(RejectCallback)reject"),
        nelm::exportMethod<&StallProbe::close>("close:(ResolveCallback)resolve reject:(RejectCallback)reject"),
    }});

}  // namespace
