// The script runtime in a real web view: events per second from a native thread to a JavaScript
// listener (batched per main-loop turn), and the round-trip time of a trivial promise call.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Framework/Bridge.h"
#include "Framework/Gui/ScriptRuntime.h"
#include "Framework/ModuleExportTable.h"

namespace nelm {
namespace {

using Clock = std::chrono::steady_clock;
// The first kWarmUp pings are not timed. The page sends warmUp + roundTrips + 1 pings, and run()
// keeps only the intervals after index kWarmUp. With 2000 round trips that is 2201 pings and 2000
// intervals.
constexpr int kWarmUp = 200;

// What the page reports, by name.
std::mutex reportsMutex;
// A function-local static shared by the module method and the main thread. Every access holds
// reportsMutex, which also guards BenchProbe::pingTimes.
std::map<std::string, Value>& reports() {
  static std::map<std::string, Value> map;
  return map;
}
// Returns a copy, so the caller never holds the lock while using the value. Returns nullopt until
// the page has reported that name.
std::optional<Value> report(const std::string& name) {
  std::lock_guard lock(reportsMutex);
  auto it = reports().find(name);
  return it == reports().end() ? std::nullopt : std::optional<Value>(it->second);
}

class BenchProbe : public UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  // A later report under the same name replaces the earlier one.
  void report(const std::string& name, const std::string& json) {
    std::lock_guard lock(reportsMutex);
    reports()[name] = Value::parse(json, nullptr, false);
  }
  // The page sends the next ping as soon as the last one resolved, so the time between two
  // arrivals is one full round trip (page → module queue → settlement batch → page).
  void ping(ResolveCallback resolve, RejectCallback) {
    {
      std::lock_guard lock(reportsMutex);
      // This takes the same lock that run() takes when it reads pingTimes after the page reports
      // "roundTrip".
      pingTimes.push_back(Clock::now());
    }
    // Resolving at once makes the page's await finish, and the page's loop then sends the next
    // ping.
    resolve(nullptr);
  }
  // Static, so run() can read it without reaching the module instance.
  static std::vector<Clock::time_point> pingTimes;
};
std::vector<Clock::time_point> BenchProbe::pingTimes;

// Sends meter-like events from a thread of its own, the way the audio event thread does.
class BenchEmitter : public EventModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  std::vector<std::string> eventNames() const override { return {"onLevels"}; }
  // Arrives as a number, so `count` is truncated to int. A count of zero or less sends nothing.
  void burst(double count) {
    // The detached thread holds a shared pointer, which keeps the module alive for the whole
    // burst.
    auto self = std::static_pointer_cast<BenchEmitter>(shared_from_this());
    std::thread([self, count] {
      for (int i = 0; i < static_cast<int>(count); ++i) {
        // The -Infinity value shows whether non-finite numbers survive the trip to JavaScript. The
        // listener counts each event where `db` is still -Infinity.
        self->emitEvent("onLevels", Value{{"level", 0.5}, {"db", -std::numeric_limits<double>::infinity()}});
      }
    }).detach();
  }
};

// These registrations are what the page reaches as NativeModules.BenchProbe and
// NativeModules.BenchEmitter.
const ModuleRegistration initialize_BenchProbe = ModuleRegistration::of<BenchProbe>(
    "BenchProbe", ModuleExportTable{"",
                                    {
                                        exportMethod<&BenchProbe::report>("report:(text)name json:(text)json"),
                                        exportMethod<&BenchProbe::ping>(
                                            "ping:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                                    }});
const ModuleRegistration initialize_BenchEmitter = ModuleRegistration::of<BenchEmitter>(
    "BenchEmitter", ModuleExportTable{"", {exportMethod<&BenchEmitter::burst>("burst:(number)count")}});

// The page finishes all pings, then reports "roundTrip", then adds its listener and reports
// "listening". It reports "events" only when the count equals props.events exactly, so a single
// lost event leaves it silent and run() times out.
const char* kBundle = R"JS(
const probe = NativeModules.BenchProbe;
AppRegistry.registerComponent("NelmPlayer", () => async (props) => {
  // Round trips: sequential awaits of a promise method that resolves at once (timed natively).
  for (let i = 0; i < props.warmUp + props.roundTrips + 1; i++) await probe.ping();
  probe.report("roundTrip", "true");

  // Events: count them; report when all have arrived.
  let seen = 0, minusInfinity = 0;
  new NativeEventEmitter(NativeModules.BenchEmitter).addListener("onLevels", (body) => {
    seen++;
    if (body.db === -Infinity) minusInfinity++;
    if (seen === props.events) probe.report("events", JSON.stringify({ seen, minusInfinity }));
  });
  probe.report("listening", "true");
});
)JS";

// Each pass blocks in one main-loop iteration until some source is ready. The deadline is checked
// only between iterations.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

int run(int events, int roundTrips) {
  char pattern[] = "/tmp/nelm-runtime-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;
  // The temporary stream is closed at the end of this statement, so the bundle is complete before
  // the runtime starts.
  std::ofstream(dir + "/main.jsbundle") << kBundle;

  // This object becomes the page's `props`.
  ScriptRuntime runtime(dir, "NelmPlayer", Value{{"events", events}, {"roundTrips", roundTrips}, {"warmUp", kWarmUp}});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), runtime.widget());
  gtk_widget_show_all(window);
  runtime.start();

  int status = 1;
  if (!runUntil([] { return report("listening").has_value() && report("roundTrip").has_value(); }, std::chrono::seconds(120))) {
    std::fprintf(stderr, "the page did not start\n");
  } else {
    std::vector<double> trips;
    {
      std::lock_guard lock(reportsMutex);
      const auto& times = BenchProbe::pingTimes;
      // Each interval is the gap between two ping arrivals. For example, 2201 times give intervals
      // 201 through 2200.
      for (size_t i = kWarmUp + 1; i < times.size(); ++i) {
        trips.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
      }
    }
    std::sort(trips.begin(), trips.end());
    // Picks a rank from the sorted list, clamped to the last entry. With 2000 trips, 0.5 picks
    // index 1000 and 0.99 picks index 1980.
    auto at = [&](double q) { return trips[std::min(trips.size() - 1, static_cast<size_t>(q * trips.size()))]; };
    std::printf("promise round trip (%zu calls): median %.3f ms, p99 %.3f ms, max %.3f ms\n", trips.size(), at(0.5),
                at(0.99), trips.back());
    // The listener registration travels on the emitter's method queue: let it arrive first.
    runtime.bridge().flushMethodQueues();
    // The clock starts before the emitter thread is created, so thread start-up counts toward the
    // rate.
    auto start = Clock::now();
    std::dynamic_pointer_cast<BenchEmitter>(runtime.bridge().instance("BenchEmitter"))->burst(events);
    if (!runUntil([] { return report("events").has_value(); }, std::chrono::seconds(120))) {
      std::fprintf(stderr, "not every event arrived\n");
    } else {
      // For example, 200000 events in 2.5 s prints 80000 events/s.
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      Value seen = *report("events");
      std::printf("events from a native thread: %d in %.3f s = %.0f events/s (-Infinity intact in %d)\n", events,
                  seconds, events / seconds, seen["minusInfinity"].get<int>());
      status = 0;
    }
  }
  gtk_widget_destroy(window);
  std::filesystem::remove_all(dir);
  return status;
}

}  // namespace
}  // namespace nelm

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: xvfb-run -a %s [events] [round trips]   (needs a display)\n", argv[0]);
    return 2;
  }
  // std::atoi returns 0 for text that is not a number.
  int events = argc > 1 ? std::atoi(argv[1]) : 200000;
  int roundTrips = argc > 2 ? std::atoi(argv[2]) : 2000;
  return nelm::run(events, roundTrips);
}
