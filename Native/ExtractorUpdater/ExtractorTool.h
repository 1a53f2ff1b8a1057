#pragma once
// Where the managed extractor lives, for the modules that run it.

#include <optional>
#include <string>
#include <vector>

namespace nelm {

class ExtractorTool {
 public:
  ExtractorTool() = delete;
  // The path of `yt-dlp` in the updater's `bin` folder when that file exists and this user may
  // execute it; nothing otherwise. Looks nowhere else, creates nothing. Any thread; never blocks
  // beyond one stat.
  static std::optional<std::string> path();
  // Where path() looks: `yt-dlp` in the updater's `bin` folder, whether or not a file is there
  // (for telling the user where the extractor belongs). Any thread; creates nothing.
  static std::string managedPath();
  // The argument list of every run of the managed extractor (searches, extractions, downloads,
  // version runs): "--ignore-config", then `own`. The user's own yt-dlp configuration ("-x",
  // "--simulate", "-o" there) would change what a run prints and writes. Any thread; pure.
  static std::vector<std::string> arguments(std::vector<std::string> own);
};

}  // namespace nelm
