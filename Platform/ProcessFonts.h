#pragma once
// Fonts shipped with the application, registered for this process only through fontconfig
// (the user's font set is left as it is).

#include <string>
#include <vector>

namespace nelm {

struct FontRegistrationResult {
  unsigned long registered = 0;  // files fontconfig accepted
  unsigned long found = 0;       // files with the extension "ttf"
};

// The files with the extension "ttf" at the top level of `folder` (no subfolders), sorted by
// name. Caller's thread; reads the folder.
std::vector<std::string> bundledFontFiles(const std::string& folder);

// Adds each of bundledFontFiles(folder), in that order, to the process's current fontconfig
// configuration and counts those it accepts; a file it refuses is skipped. Main thread (the
// thread that uses fontconfig for the UI); blocks while each file is read.
FontRegistrationResult registerProcessFonts(const std::string& folder);

}  // namespace nelm
