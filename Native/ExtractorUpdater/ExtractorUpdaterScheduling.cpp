// When checks run: at launch, on every report of a usable network path (throttled), and on demand.

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/ExtractorUpdater/ExtractorState.h"
#include "Platform/Files.h"

namespace nelm {

namespace {

constexpr double kDaySeconds = 86400;

// True when no executable bin/yt-dlp exists, or when it is not the file the state records for
// yt-dlp (a copy the run command's seed or a hand put there): the launch check then runs at once,
// so the release the state names is back without waiting a day.
bool extractorWantsCheckAtOnce() {
  const std::string installed = files::join(ExtractorUpdater::binDir(), "yt-dlp");
  if (!files::isExecutable(installed)) return true;
  const ExtractorState state = ExtractorUpdater::loadState();
  auto record = state.tools.find("yt-dlp");
  return record != state.tools.end() && ExtractorUpdater::sha256Hex(installed) != record->second.sha256;
}

}  // namespace

void ExtractorUpdater::prefetchAtLaunch() {
  if (!monitorStarted_) {
    monitorStarted_ = true;
    startReachability();
  }
  enqueue([](ExtractorUpdater& updater) {
    if (extractorWantsCheckAtOnce() || updater.throttlePasses()) updater.runCheck();
  });
}

void ExtractorUpdater::checkThrottled() {
  enqueue([](ExtractorUpdater& updater) {
    if (updater.throttlePasses()) updater.runCheck();
  });
}

void ExtractorUpdater::checkNow() {
  enqueue([](ExtractorUpdater& updater) { updater.runCheck(); });
}

void ExtractorUpdater::startReachability() {
  if (!pathMonitor_) return;
  pathMonitor_->start([weak = weak_from_this()](bool usable) {
    auto updater = weak.lock();
    if (!updater) return;
    // The report is handled on `work`, like every other piece of updater work.
    updater->enqueue([usable](ExtractorUpdater& self) {
      if (usable) self.checkThrottled();
    });
  });
}

bool ExtractorUpdater::throttlePasses() {
  const double lastCheck = loadState().lastCheckEpoch;
  const double required = kDaySeconds - settings_.drawThrottleJitter();
  const double clock = now();
  // A last check after now means the clock was set back: it counts as long ago, or throttled
  // checks would stay off until the clock got there.
  if (lastCheck > clock) return true;
  return clock - lastCheck >= required;
}

}  // namespace nelm
