#pragma once
// The extractor tool updater: keeps the managed yt-dlp current from a signed manifest.
//
// (Foundation stand-in: the locations, ensureDirs and the outcome entry. The update check,
// scheduling, breaker and rollback are added by the updater work.)

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Native/ExtractorUpdater/ExtractorState.h"

namespace nelm {

class ExtractorUpdater {
 public:
  // The one instance, created on first use; creating it starts no work.
  static ExtractorUpdater& shared();

  // Locations in appDataDir, worked out afresh on every call; they create nothing.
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
  // Runs "/usr/bin/xattr -c <path>"; a tool that cannot start (as on Linux), fails or runs past
  // kChildRunLimit is ignored.
  static void stripQuarantine(const std::string& path);
  // Runs "/usr/bin/codesign --force --sign - <path>"; outcome ignored as for stripQuarantine.
  static void adhocSign(const std::string& path);
  // The trial run: runs the file with "--version" (both pipes drained) and is true when it exits
  // with 0 within `limit` and its standard output, as UTF-8 (else the empty text) with leading
  // and trailing whitespace and line breaks removed, equals `expectedVersion` exactly.
  static bool execSmoke(const std::string& path, const std::string& expectedVersion,
                        std::chrono::milliseconds limit = kChildRunLimit);
  // --- end of download checks ---

  // Hands one extraction outcome to the failure breaker and returns at once. Any thread.
  void recordExtractionOutcome(bool success);

  // Test seam: called with every outcome as it is recorded (on the recording thread).
  void setOutcomeObserverForTesting(std::function<void(bool success)> observer);

 private:
  ExtractorUpdater() = default;
  std::function<void(bool)> outcomeObserver_;
};

}  // namespace nelm
