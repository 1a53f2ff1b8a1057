// The failure breaker: a window of recent extraction outcomes, the forced check on a trip, and
// the rollback to the previous extractor when that check leaves the recorded version unchanged.

#include <algorithm>

#include "Native/ExtractorUpdater/ExtractorState.h"
#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

namespace nelm {

namespace {

std::optional<std::string> recordedExtractorVersion(const ExtractorState& state) {
  auto entry = state.tools.find("yt-dlp");
  if (entry == state.tools.end()) return std::nullopt;
  return entry->second.version;
}

}  // namespace

std::optional<files::FileIdentity> ExtractorUpdater::installedExtractor() {
  return files::identity(files::join(binDir(), "yt-dlp"));
}

void ExtractorUpdater::recordExtractionOutcome(bool success, std::optional<files::FileIdentity> ranFile) {
  std::function<void(bool)> observer;
  {
    std::lock_guard lock(observerMutex_);
    observer = outcomeObserver_;
  }
  if (observer) {
    observer(success);
    return;
  }
  enqueue([success, ranFile](ExtractorUpdater& updater) {
    // Work queued before this report (an installation, a rollback) may have replaced the file
    // the extraction ran: its outcome says nothing about the file installed now.
    const auto installed = installedExtractor();
    if (!ranFile || ranFile != installed) return;
    auto& outcomes = updater.outcomes_;
    if (updater.outcomesFile_ != installed) {
      outcomes.clear();
      updater.outcomesFile_ = installed;
    }
    outcomes.push_back(success);
    if (outcomes.size() > updater.breakerWindow_)
      outcomes.erase(outcomes.begin(), outcomes.end() - static_cast<std::ptrdiff_t>(updater.breakerWindow_));
    if (success) return;
    if (static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), false)) >= updater.breakerThreshold_)
      updater.handleBreakerTrip();
  });
}

void ExtractorUpdater::setOutcomeObserverForTesting(std::function<void(bool success)> observer) {
  std::lock_guard lock(observerMutex_);
  outcomeObserver_ = std::move(observer);
}

void ExtractorUpdater::handleBreakerTrip() {
  Log::line("[Nelm] extractor breaker tripped — forcing update check");
  const auto earlier = recordedExtractorVersion(loadState());
  runCheck();
  const auto later = recordedExtractorVersion(loadState());
  if (earlier && later && *earlier == *later && rollbackToPrev(*earlier))
    Log::line("[Nelm] extractor rolled back from failing " + *earlier);
  outcomes_.clear();
}

bool ExtractorUpdater::rollbackToPrev(const std::string& version) {
  const std::string current = files::join(binDir(), "yt-dlp");
  const std::string previous = files::join(binDir(), "yt-dlp.prev");
  if (!files::isExecutable(previous)) return false;

  // Only the exit status counts; both pipes are drained and thrown away.
  auto run = runChild(previous, ExtractorTool::arguments({"--version"}), {.keepAtMost = 0, .timeout = kChildRunLimit});
  auto* result = std::get_if<ChildResult>(&run);
  if (!result || result->timedOut || !result->end.succeeded()) return false;

  ensureDirs();
  const std::string copy = files::join(tmpDir(), "yt-dlp.rollback." + freshUUIDString());
  if (!files::copyFileAtomically(previous, copy) || !files::rename(copy, current)) {
    files::remove(copy, true);
    return false;
  }
  ExtractorState state = loadState();
  state.tools.erase("yt-dlp");
  state.blockedVersion = version;
  saveStateOrLog(state);
  postDidChange();
  files::remove(copy, true);
  return true;
}

}  // namespace nelm
