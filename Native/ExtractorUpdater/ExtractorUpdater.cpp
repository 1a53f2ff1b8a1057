#include "Native/ExtractorUpdater/ExtractorUpdater.h"

#include "Platform/AppData.h"
#include "Platform/Files.h"

namespace nelm {

ExtractorUpdater& ExtractorUpdater::shared() {
  static ExtractorUpdater instance;
  return instance;
}

std::string ExtractorUpdater::binDir() { return files::join(appDataDir(), "bin"); }
std::string ExtractorUpdater::tmpDir() { return files::join(appDataDir(), "tmp"); }
std::string ExtractorUpdater::lockURL() { return files::join(appDataDir(), "updater.lock"); }
std::string ExtractorUpdater::stateURL() { return files::join(appDataDir(), "extractor-state.json"); }

void ExtractorUpdater::ensureDirs() {
  for (const auto& folder : {appDataDir(), binDir(), tmpDir()}) files::createDirectories(folder);
}

void ExtractorUpdater::recordExtractionOutcome(bool success) {
  // Stand-in until the failure breaker lands: the outcome is only observed.
  if (outcomeObserver_) outcomeObserver_(success);
}

void ExtractorUpdater::setOutcomeObserverForTesting(std::function<void(bool success)> observer) {
  outcomeObserver_ = std::move(observer);
}

}  // namespace nelm
