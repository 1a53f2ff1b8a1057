// A module loaded into the application under test (LD_PRELOAD) that the test page reports its
// observations through: each report is one line appended to $NELM_TEST_PROBE_FILE.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Framework/ModuleExportTable.h"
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

const nelm::ModuleRegistration initialize_TestProbe = nelm::ModuleRegistration::of<TestProbe>(
    "TestProbe", nelm::ModuleExportTable{"", {nelm::exportMethod<&TestProbe::report>("report:(text)line")}});

}  // namespace
