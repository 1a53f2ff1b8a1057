// A module loaded into the application under test (LD_PRELOAD) that the test page reports its
// observations through: each report is one line appended to $NELM_TEST_PROBE_FILE. A second one,
// TestTicker, gives the page a steady stream of events, as playback does.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ModuleExportTable.h"
#include "Framework/UiModule.h"
#include "Platform/UniqueFd.h"

namespace {

// Only the application itself needs the probe: WebKit's helper processes would otherwise load it,
// and with it the whole application library, from the inherited environment.
[[gnu::constructor]] void keepProbeOutOfChildProcesses() { ::unsetenv("LD_PRELOAD"); }

class TestProbe : public nelm::UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }

  // Method queue; blocks on one short write.
  void report(std::string line) {
    const char* path = std::getenv("NELM_TEST_PROBE_FILE");
    if (!path) return;
    nelm::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;
    line.push_back('\n');
    [[maybe_unused]] ssize_t written = ::write(fd.get(), line.data(), line.size());
  }
};

// Each call of `start` sends "onTick" ({"n": count}) every `intervalMs` from a thread of its own
// until the process ends: as a steady event (as playback's position) when `steady`, else
// as a prompt one (as a download's progress).
class TestTicker : public nelm::EventModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  std::vector<std::string> eventNames() const override { return {"onTick"}; }

  // Method queue; returns at once.
  void start(double intervalMs, bool steady) {
    auto interval = std::chrono::milliseconds(static_cast<long>(intervalMs));
    auto delivery = steady ? nelm::EventDelivery::steady : nelm::EventDelivery::prompt;
    threads_.emplace_back([this, interval, delivery](std::stop_token stop) {
      for (double n = 0; !stop.stop_requested(); ++n) {
        emitEvent("onTick", nelm::Value{{"n", n}}, delivery);
        std::this_thread::sleep_for(interval);
      }
    });
  }

 private:
  std::vector<std::jthread> threads_;  // one per call of `start`
};

const nelm::ModuleRegistration initialize_TestTicker = nelm::ModuleRegistration::of<TestTicker>(
    "TestTicker", nelm::ModuleExportTable{"", {nelm::exportMethod<&TestTicker::start>("start:(number)intervalMs steady:(boolean)steady")}});

const nelm::ModuleRegistration initialize_TestProbe = nelm::ModuleRegistration::of<TestProbe>(
    "TestProbe", nelm::ModuleExportTable{"", {nelm::exportMethod<&TestProbe::report>("report:(text)line")}});

}  // namespace
