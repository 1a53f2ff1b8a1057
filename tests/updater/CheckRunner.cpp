// Runs one update check of the shared updater and exits: a small process for the tests that kill
// an installation part-way. With --stop-at STEP the process stops itself (SIGSTOP) when the
// installation reaches that step ("keepingPrevious", "replacing" or "replaced"), so the test's
// kill lands exactly there.
//
// usage: updater_check_runner [--manifest-url URL]... [--trusted-key BASE64]... [--stop-at STEP]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/ExtractorUpdater/ExtractorUpdaterHostCommands.h"

namespace {

std::optional<nelm::InstallStep> stepNamed(const char* name) {
  if (std::strcmp(name, "keepingPrevious") == 0) return nelm::InstallStep::keepingPrevious;
  if (std::strcmp(name, "replacing") == 0) return nelm::InstallStep::replacing;
  if (std::strcmp(name, "replaced") == 0) return nelm::InstallStep::replaced;
  return std::nullopt;
}

int usage() {
  std::fprintf(stderr,
               "usage: updater_check_runner [--manifest-url URL]... [--trusted-key BASE64]... [--stop-at STEP]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  nelm::UpdaterHostFlags flags;
  std::optional<nelm::InstallStep> stopAt;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stop-at") == 0 && i + 1 < argc) {
      stopAt = stepNamed(argv[++i]);
      if (!stopAt) return usage();
    } else if (!nelm::parseUpdaterHostFlag(argc, argv, i, flags)) {
      return usage();
    }
  }
  auto settings = nelm::settingsFromFlags(flags);
  if (stopAt) {
    settings.installStepReached = [step = *stopAt](nelm::InstallStep reached) {
      if (reached == step) ::raise(SIGSTOP);
    };
  }
  nelm::ExtractorUpdater::configureShared(std::move(settings));
  auto& updater = nelm::ExtractorUpdater::shared();
  updater.work().sync([&] { updater.runCheck(); });
  std::_Exit(0);  // the shared updater is never torn down
}
