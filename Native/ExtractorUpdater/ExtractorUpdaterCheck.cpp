// One update check: lock, fetch, verify, decode, serial and kill-switch tests, install, record.

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cmath>

#include "Native/ExtractorUpdater/ExtractorState.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "Platform/HttpClient.h"
#include "Platform/Log.h"
#include "Platform/UniqueFd.h"

namespace nelm {

namespace {

constexpr double kFutureSerialAllowance = 604800;  // seven days

// Holds the exclusive advisory lock on updater.lock for as long as it lives.
class UpdaterLock {
 public:
  // Opens (creating, mode 0644) and locks without waiting; `held()` says whether both worked,
  // `openError()` why the file could not be opened (0 when it was).
  explicit UpdaterLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    openError_ = fd_ ? 0 : errno;
    held_ = fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
  }
  ~UpdaterLock() {
    if (held_) ::flock(fd_.get(), LOCK_UN);
  }
  UpdaterLock(const UpdaterLock&) = delete;
  UpdaterLock& operator=(const UpdaterLock&) = delete;
  bool held() const { return held_; }
  int openError() const { return openError_; }

 private:
  UniqueFd fd_;
  int openError_ = 0;
  bool held_ = false;
};

// Clears the running-check flag on every way out.
class InFlightScope {
 public:
  explicit InFlightScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~InFlightScope() { flag_ = false; }
  InFlightScope(const InFlightScope&) = delete;
  InFlightScope& operator=(const InFlightScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void ExtractorUpdater::runCheck() {
  if (inFlight_) return;
  InFlightScope inFlight(inFlight_);
  ensureDirs();
  UpdaterLock lock(lockURL());
  if (lock.openError()) {
    // Nothing would ever change by itself: say so at every check rather than stop silently.
    Log::line("[Nelm] extractor: cannot open " + lockURL() + ": " + files::describeErrno(lock.openError()) +
              " — skipping check");
    return;
  }
  if (!lock.held()) return;  // another process of the application is checking
  removeOwnLeftovers();

  const ExtractorState start = loadState();
  auto documents = fetchManifest();
  if (!documents) return;
  const auto& [manifestBytes, signatureBytes] = *documents;
  if (!verifySignature(manifestBytes, signatureBytes)) {
    Log::line("[Nelm] extractor: manifest signature invalid — keeping current binary");
    return;
  }
  auto manifest = ExtractorManifest::decode(manifestBytes);
  if (!manifest) return;

  const std::int64_t serial = manifest->serial();
  if (static_cast<double>(serial) > std::trunc(now()) + kFutureSerialAllowance) {
    Log::line("[Nelm] extractor: implausible future serial " + std::to_string(serial) + " — rejecting");
    return;
  }
  if (serial < start.highestSerial) {
    Log::line("[Nelm] extractor: stale serial " + std::to_string(serial) + " < " +
              std::to_string(start.highestSerial) + " — rejecting");
    return;
  }
  if (manifest->kill_switch()) {
    Log::line("[Nelm] extractor: kill_switch set — an app update is required");
    return;
  }

  bool anyFailed = false;
  for (const auto& tool : manifest->tools()) {
    if (auto failure = installTool(tool)) {
      Log::line("[Nelm] extractor: install of " + tool.name() + " failed: " + failure->printed() +
                " — keeping last-good");
      anyFailed = true;
    }
  }
  if (anyFailed) return;

  ExtractorState next;
  next.tools = start.tools;
  for (const auto& tool : manifest->tools()) next.tools[tool.name()] = {tool.version(), tool.sha256()};
  next.highestSerial = serial;
  next.lastCheckEpoch = now();
  next.blockedVersion.reset();
  saveStateOrLog(next);
  postDidChange();
}

std::optional<std::pair<std::string, std::string>> ExtractorUpdater::fetchManifest() {
  for (const auto& address : manifestURLs_) {
    if (address.empty()) continue;
    // A host's manifest and signature share one deadline: together they end within it.
    const auto until = std::chrono::steady_clock::now() + settings_.requestDeadline;
    auto manifest = syncData(address, kManifestByteLimit, until);
    if (!manifest) continue;
    auto signature = syncData(address + ".sig", kSignatureByteLimit, until);
    if (!signature) continue;
    return std::pair{std::move(*manifest), std::move(*signature)};
  }
  return std::nullopt;
}

std::optional<std::string> ExtractorUpdater::syncData(const std::string& url, std::uint64_t maxBytes,
                                                      std::optional<std::chrono::steady_clock::time_point> until) {
  auto deadline = settings_.requestDeadline;
  if (until) {
    deadline = std::chrono::duration_cast<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    if (deadline <= std::chrono::milliseconds::zero()) return std::nullopt;
  }
  return http::fetchBody(url, {.stallTimeout = settings_.requestStallTimeout,
                               .deadline = deadline,
                               .rateFloor = std::nullopt,
                               .maxBytes = maxBytes});
}

}  // namespace nelm
