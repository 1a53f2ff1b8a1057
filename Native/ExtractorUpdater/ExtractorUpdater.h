#pragma once
// The extractor tool updater: keeps the managed yt-dlp current from a signed manifest.
//
// All updater work runs on one serial queue, `work` ("nelm.extractor.updater"): the launch
// check, the throttle tests, the network monitor's reports, every update check with its
// installations, and the failure breaker with its rollback. The entries that other parts of the
// application call (`prefetchAtLaunch`, `checkThrottled`, `checkNow`, `recordExtractionOutcome`)
// queue one block and return at once; each block holds the updater weakly and does nothing when
// the updater is gone. A check that waits on the network delays everything queued behind it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Native/ExtractorUpdater/ExtractorManifest.h"
#include "Native/ExtractorUpdater/ExtractorState.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"
#include "Native/ExtractorUpdater/UpdaterError.h"
#include "Platform/Dispatch.h"
#include "Platform/FileIdentity.h"
#include "Platform/HttpClient.h"
#include "Platform/NetworkMonitor.h"

namespace nelm {

// The moments of an installation that replace the installed file, in order: the previous file is
// about to be kept as "<exec>.prev"; it has been kept and the checked download is about to be
// renamed over the installed file; the rename is done.
enum class InstallStep { keepingPrevious, replacing, replaced };

class ExtractorUpdater final : public std::enable_shared_from_this<ExtractorUpdater> {
 public:
  // What an updater object is made from. `deployment()` gives the product's values; tests and
  // nelm-host replace single members (manifest addresses, keys, clock, random draw, monitor,
  // stall time-outs) when they make an updater of their own.
  struct Settings {
    // Manifest addresses tried first to last; the ".sig" address is each one + ".sig".
    std::vector<std::string> manifestURLs;
    // Keys that may sign the manifest; nothing: the built-in keys (ManifestTrust::pubs()).
    std::optional<ManifestTrust::Keys> trustedKeys;
    // Seconds since 1970, with fraction.
    std::function<double()> clock;
    // A fresh draw, uniform over the closed range 0...10800, for every throttle test.
    std::function<double()> drawThrottleJitter;
    // Makes the network path monitor (called once, when the updater is made).
    std::function<std::unique_ptr<NetworkMonitor>()> makePathMonitor;
    // A manifest request fails after this long without data; a tool download likewise.
    std::chrono::seconds requestStallTimeout{10};
    std::chrono::seconds downloadStallTimeout{120};
    // A manifest or signature request ends within this in all, however slowly its bytes come.
    std::chrono::milliseconds requestDeadline = std::chrono::seconds(30);
    // A tool download fails once its average rate since it began is below this floor (16 KiB/s
    // from its first minute on), so it ends within max(1 min, size / 16 KiB/s).
    http::RateFloor downloadRateFloor{.bytesPerSecond = 16 * 1024, .after = std::chrono::minutes(1)};
    // Test seam: told on `work` as an installation reaches each step of putting its file in
    // place (so a test can stop the process at exactly that moment). Nothing: not told.
    std::function<void(InstallStep)> installStepReached;

    static Settings deployment();
  };

  // The one instance, created on first use (thread-safe) and never destroyed; creating it starts
  // no work. Any thread.
  static ExtractorUpdater& shared();
  // Replaces the settings the shared instance will be made from (nelm-host's flags). Only before
  // the first `shared()`: false, and nothing changed, once the instance exists. Any thread.
  static bool configureShared(Settings settings);
  // A separate updater object (tests, benchmarks). Starts no work. Any thread. Releasing it waits
  // for the blocks already queued on its `work` to run.
  static std::shared_ptr<ExtractorUpdater> create(Settings settings);

  // Made only through shared() and create().
  class MakeKey {
    friend class ExtractorUpdater;
    MakeKey() = default;
  };
  ExtractorUpdater(MakeKey, Settings settings);
  ~ExtractorUpdater();
  ExtractorUpdater(const ExtractorUpdater&) = delete;
  ExtractorUpdater& operator=(const ExtractorUpdater&) = delete;

  // Locations in appDataDir, worked out afresh on every call; they create nothing. Any thread.
  static std::string binDir();
  static std::string tmpDir();
  static std::string lockURL();
  static std::string stateURL();
  // Creates appDataDir, bin and tmp, in this order, ignoring failures. Updater queue.
  static void ensureDirs();

  // --- State file (ExtractorState.cpp) ---
  using ExtractorState = nelm::ExtractorState;
  // The state in extractor-state.json, read afresh; the default state when the file is missing,
  // unreadable or does not decode. Never fails, logs nothing, writes nothing. Blocks on one file
  // read; runs on the caller's thread (the updater queue).
  static ExtractorState loadState();
  // Replaces extractor-state.json whole with `state` (atomic rename). Creates no folder; a
  // failure leaves the old file as it was and is not reported. Blocks on the write; caller's thread.
  static void saveState(const ExtractorState& state);
  // saveState, telling why the write failed: the file system's description of the error, or
  // nothing when the file was written (or the state could not be encoded, so nothing was tried).
  static std::optional<std::string> writeState(const ExtractorState& state);
  // saveState for the check and the rollback: a failed write is logged as one line naming the
  // file ("[Nelm] extractor: cannot write <path>: <reason> — state not kept"). Updater queue.
  static void saveStateOrLog(const ExtractorState& state);

  // --- Leftovers (ExtractorUpdaterLeftovers.cpp) ---
  // How old a temporary file of this system must be before it counts as left over.
  static constexpr std::chrono::seconds kLeftoverAge = std::chrono::minutes(1);
  // Removes what interrupted writes, downloads and rollbacks of this system left behind: the
  // temporary files of atomic writes (".tmp-XXXXXX") in appDataDir and bin, and those plus
  // "<exec>.download.<UUID>", its ".part-XXXXXX" files and "yt-dlp.rollback.<UUID>" in tmp; only
  // regular files with these names, last modified kLeftoverAge ago or longer, that no writer
  // holds locked. Nothing else in appDataDir is looked at, and a folder that is a symbolic link
  // is not cleaned (one log line names it). Updater queue, called by the check while it holds
  // updater.lock; blocks on the file system.
  static void removeOwnLeftovers();
  // True for a name that the installer or the rollback gives a file in tmp. Pure.
  static bool isUpdaterTemporary(std::string_view name);

  // --- Download checks (DownloadChecks.cpp) ---
  // Each works on the one file given, runs on the caller's thread (the updater queue), blocks
  // until it has finished (child processes included), logs nothing and raises nothing.

  // How long a child of the checks may run before it is killed and counts as failed.
  static constexpr std::chrono::milliseconds kChildRunLimit = std::chrono::seconds(30);
  // The SHA-256 of the file's content as 64 lower-case hex digits, read in 1 MiB blocks; nothing
  // when the file cannot be opened or a read fails.
  static std::optional<std::string> sha256Hex(const std::string& path);
  // True when the file's first 4096 bytes show 64-bit Arm code in a Mach-O or fat header.
  static bool machoHasArm64(const std::string& path);
  // This machine's stand-in for machoHasArm64: true when the file is a 64-bit ELF file in this
  // machine's byte order for the architecture this program was built for.
  static bool elfMatchesHost(const std::string& path);
  // Runs "/usr/bin/xattr -c <path>" with its output thrown away; a tool that cannot start (as on
  // Linux), fails or runs past kChildRunLimit is ignored.
  static void stripQuarantine(const std::string& path);
  // Runs "/usr/bin/codesign --force --sign - <path>"; outcome ignored as for stripQuarantine.
  static void adhocSign(const std::string& path);
  // The trial run: runs the file with "--ignore-config --version" (both pipes drained) and is true when it exits
  // with 0 within `limit` and its standard output, as UTF-8 (else the empty text) with leading
  // and trailing whitespace and line breaks removed, equals `expectedVersion` exactly. Only the
  // first 4096 bytes of each stream are kept; a longer answer fails at once (the child is killed).
  static bool execSmoke(const std::string& path, const std::string& expectedVersion,
                        std::chrono::milliseconds limit = kChildRunLimit);
  // --- end of download checks ---

  // --- Scheduling (ExtractorUpdaterScheduling.cpp) ---
  // Starts the network monitor on the first call, then queues the launch check: a check at once
  // when no executable bin/yt-dlp exists or its digest is not the one the state records for
  // yt-dlp, otherwise a throttled one. Calling thread (the main thread at launch); returns at once.
  void prefetchAtLaunch();
  // Queues one throttled check (behind anything already queued). Any thread; returns at once.
  void checkThrottled();
  // Queues one check without the throttle. Any thread; returns at once.
  void checkNow();
  // Installs the monitor's handler (which queues a throttled check on `work` for every report of
  // a usable path) and starts the monitor. Called once, by prefetchAtLaunch.
  void startReachability();
  // The throttle test: true when the last fully successful check lies at least 86400 - r seconds
  // back, r drawn afresh over 0...10800, or lies in the future (the clock was set back).
  // Updater queue; reads the state file.
  bool throttlePasses();

  // --- Update check (ExtractorUpdaterCheck.cpp) ---
  // One update check from start to end; never raises. Updater queue only; blocks on the network.
  // Logs its lines (also one naming updater.lock when it cannot be opened, and one naming the
  // state file when it cannot be written) and, after a fully successful check, posts
  // "NelmExtractorDidChange" to the main queue without waiting. Removes the leftovers of earlier
  // interrupted work once it holds the lock.
  void runCheck();
  // The first manifest address that serves both the manifest and its ".sig" with status 200,
  // the two within one request deadline (30 s in all): the pair (manifest bytes, signature
  // bytes), or nothing. Updater queue; blocks.
  std::optional<std::pair<std::string, std::string>> fetchManifest();
  // The largest manifest and signature taken; a longer body stops its transfer and counts as
  // nothing (a valid signature is 88 bytes).
  static constexpr std::uint64_t kManifestByteLimit = 1u << 20;
  static constexpr std::uint64_t kSignatureByteLimit = 1u << 10;
  // The body of a status-200 GET (empty bytes for an empty body), or nothing; fails after the
  // request stall time-out (10 s) without data, at the request deadline (30 s in all; at `until`
  // when given), and as soon as the body passes `maxBytes`. Blocks the calling thread.
  std::optional<std::string> syncData(const std::string& url, std::uint64_t maxBytes = kManifestByteLimit,
                                      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

  // --- Installer (ExtractorUpdaterInstall.cpp) ---
  // Makes `tool` the installed file bin/<exec>, finds it current, or refuses. Nothing when
  // installed or current; otherwise the failure (a file-system error when the installed file
  // cannot be kept whole as <exec>.prev; then nothing in bin has changed). The file replaced is
  // kept as <exec>.prev unless it already has the manifest's digest. Never writes the state;
  // logs nothing. Updater queue, inside a check holding updater.lock; blocks on the network and
  // on trial runs.
  std::optional<InstallFailure> installTool(const ExtractorManifest::Tool& tool);
  // The nothing-to-do test: `destination` is executable and its content has `tool`'s digest.
  // What the state records plays no part (it may be stale, or name a file since replaced).
  // Any thread; hashes the file.
  static bool isCurrent(const ExtractorManifest::Tool& tool, const std::string& destination);
  // GET `url` into the file `target`: true when the final response had status 200 and its whole
  // body now lies at `target` (replacing what was there). Any other outcome leaves `target`
  // untouched. Fails after the download stall time-out (120 s) without data, when the average
  // rate falls below the download rate floor, and as soon as the body passes `maxBytes`, when
  // given (so an endless body never fills the disk). Blocks the caller.
  bool downloadFile(const std::string& url, const std::string& target,
                    std::optional<std::uint64_t> maxBytes = std::nullopt);

  // --- Failure breaker (ExtractorUpdaterBreaker.cpp) ---
  // Hands one extraction outcome to the breaker on `work` and returns at once. Any thread.
  // `ranFile` is the identity of bin/yt-dlp taken when the extraction started it. An outcome
  // counts only against the file it was measured on: on `work` it is dropped when that file is
  // no longer the installed one (an installation or rollback queued before it replaced it), and
  // the window starts afresh when the installed file has changed since its last outcome.
  void recordExtractionOutcome(bool success, std::optional<files::FileIdentity> ranFile);
  // Test seam: while an observer is set, each outcome goes to it (on the recording thread)
  // instead of the breaker. Any thread.
  void setOutcomeObserverForTesting(std::function<void(bool success)> observer);
  // The breaker's trip: logs, forces a check, and rolls back when the recorded yt-dlp version
  // did not change across it; empties `outcomes`. Updater queue; blocks.
  void handleBreakerTrip();
  // Copies bin/yt-dlp.prev over bin/yt-dlp (one rename) after its version test exits with 0
  // within kChildRunLimit (a test still running then is killed and counts as failed),
  // removes the "yt-dlp" record, blocks `version` and posts the change notice. True when
  // carried out. Updater queue; blocks on the version test.
  bool rollbackToPrev(const std::string& version);

  // The identity of bin/yt-dlp now, or nothing when there is none. Any thread; one stat.
  static std::optional<files::FileIdentity> installedExtractor();

  // A fresh random UUID in its 36-character upper-case text form. Any thread.
  static std::string freshUUIDString();

  // The updater's serial queue.
  SerialQueue& work() { return work_; }
  // The breaker's recent outcomes, oldest first. Updater queue only.
  const std::vector<bool>& outcomes() const { return outcomes_; }

  // "NelmExtractorDidChange", posted on the main queue with no object.
  static constexpr const char* didChange = "NelmExtractorDidChange";

 private:
  double now() const { return settings_.clock(); }
  bool verifySignature(const std::string& manifest, const std::string& signature) const;
  // Runs `action` on `work` with this updater, when it still exists then.
  void enqueue(std::function<void(ExtractorUpdater&)> action);
  void postDidChange();

  // Fields in the order the updater keeps them.
  Settings settings_;
  std::vector<std::string> manifestURLs_;
  // Background priority: hashing a download and trial runs must not compete with playback.
  SerialQueue work_{"nelm.extractor.updater", QueuePriority::background};
  bool inFlight_ = false;
  std::unique_ptr<NetworkMonitor> pathMonitor_;
  bool monitorStarted_ = false;
  std::vector<bool> outcomes_;
  // The installed file the outcomes in `outcomes_` were measured on.
  std::optional<files::FileIdentity> outcomesFile_;
  const std::size_t breakerWindow_ = 5;
  const std::size_t breakerThreshold_ = 3;

  std::mutex observerMutex_;
  std::function<void(bool)> outcomeObserver_;
};

// The application host's entry to the updater.
class ExtractorUpdaterBridge {
 public:
  ExtractorUpdaterBridge() = delete;
  // Takes the shared updater and calls prefetchAtLaunch. Main thread, once at launch; returns at once.
  static void kickoffAtLaunch();
  // Takes the shared updater and queues an unthrottled check. Main thread; returns at once.
  static void checkNow();
};

}  // namespace nelm
