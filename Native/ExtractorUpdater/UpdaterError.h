#pragma once
// The installer's errors: the eleven cases of `UpdaterError`, whose printed form is the bare case
// name, and `InstallFailure`, which also carries the file system's own error.

#include <optional>
#include <string>
#include <string_view>

namespace nelm {

enum class UpdaterError {
  badSignature,
  badHash,
  rollback,
  belowFloor,
  killSwitch,
  unsupported,
  offline,
  implausibleSerial,
  noArm64,
  execFailed,
  blocked,
};

// The case name ("badHash"). Pure; any thread.
std::string_view printedName(UpdaterError error);

// What `ExtractorUpdater::installTool` raised: one case of `UpdaterError`, or a file-system error
// passed on unchanged (printed as the system's description, "Operation not permitted").
class InstallFailure {
 public:
  static InstallFailure of(UpdaterError error) { return InstallFailure(error, {}); }
  static InstallFailure fileSystem(int errnum);

  // The case, or nothing for a file-system error.
  std::optional<UpdaterError> updaterError() const { return error_; }
  // The text the update check writes into its install-failure line.
  std::string printed() const;

 private:
  InstallFailure(std::optional<UpdaterError> error, std::string description)
      : error_(error), description_(std::move(description)) {}
  std::optional<UpdaterError> error_;
  std::string description_;
};

}  // namespace nelm
