// Runs one update check of the shared updater and exits: a small process for the tests that kill
// an installation part-way.
//
// usage: updater_check_runner [--manifest-url URL]... [--trusted-key BASE64]...

#include <cstdio>
#include <cstdlib>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/ExtractorUpdater/ExtractorUpdaterHostCommands.h"

int main(int argc, char** argv) {
  nelm::UpdaterHostFlags flags;
  for (int i = 1; i < argc; ++i) {
    if (!nelm::parseUpdaterHostFlag(argc, argv, i, flags)) {
      std::fprintf(stderr, "usage: updater_check_runner [--manifest-url URL]... [--trusted-key BASE64]...\n");
      return 2;
    }
  }
  nelm::configureUpdaterFromFlags(flags);
  auto& updater = nelm::ExtractorUpdater::shared();
  updater.work().sync([&] { updater.runCheck(); });
  std::_Exit(0);  // the shared updater is never torn down
}
