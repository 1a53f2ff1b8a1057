#pragma once
// The application's resources folder (script bundle, fonts, status icon), found relative to the
// running executable, so that a build tree runs as it is:
//   <folder of the executable>/resources             (build tree)
//   <folder of the executable>/../share/nelm/resources (installed)

#include <string>

namespace nelm {

// The first of the two folders above that exists; the first one when neither does. Caller's
// thread; reads /proc/self/exe and the file system on every call.
std::string appResourcesDir();

// Same, for an executable at `executablePath` (for tests).
std::string resourcesDirForExecutable(const std::string& executablePath);

}  // namespace nelm
