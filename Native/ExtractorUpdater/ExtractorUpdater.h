#pragma once
// The extractor tool updater: keeps the managed yt-dlp current from a signed manifest.
//
// (Foundation stand-in: the locations, ensureDirs and the outcome entry. The update check,
// scheduling, breaker and rollback are added by the updater work.)

#include <functional>
#include <string>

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

  // Hands one extraction outcome to the failure breaker and returns at once. Any thread.
  void recordExtractionOutcome(bool success);

  // Test seam: called with every outcome as it is recorded (on the recording thread).
  void setOutcomeObserverForTesting(std::function<void(bool success)> observer);

 private:
  ExtractorUpdater() = default;
  std::function<void(bool)> outcomeObserver_;
};

}  // namespace nelm
