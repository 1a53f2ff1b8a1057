/*
 * Turns installer errors into printed text. Each UpdaterError case prints as its bare name, and an
 * InstallFailure prints either that name or the file system's description of its error.
 */
#include "Native/ExtractorUpdater/UpdaterError.h"

#include "Platform/Files.h"

namespace nelm {

std::string_view printedName(UpdaterError error) {
  switch (error) {
    case UpdaterError::badSignature: return "badSignature";
    case UpdaterError::badHash: return "badHash";
    case UpdaterError::rollback: return "rollback";
    case UpdaterError::belowFloor: return "belowFloor";
    case UpdaterError::killSwitch: return "killSwitch";
    case UpdaterError::unsupported: return "unsupported";
    case UpdaterError::offline: return "offline";
    case UpdaterError::implausibleSerial: return "implausibleSerial";
    case UpdaterError::noArm64: return "noArm64";
    case UpdaterError::execFailed: return "execFailed";
    case UpdaterError::blocked: return "blocked";
  }
  // Reached only for a value outside the listed cases, such as one cast from an out-of-range
  // integer.
  return "unknown";
}

// The errno is turned into text here, when the failure is made, so printed() needs no later
// lookup.
InstallFailure InstallFailure::fileSystem(int errnum) { return InstallFailure(std::nullopt, files::describeErrno(errnum)); }

std::string InstallFailure::printed() const {
  return error_ ? std::string(printedName(*error_)) : description_;
}

}  // namespace nelm
