#include "Native/ExtractorUpdater/ExtractorTool.h"

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"

namespace nelm {

std::optional<std::string> ExtractorTool::path() {
  // Reaching bin through the one updater instance creates it on first use; that starts no work.
  ExtractorUpdater::shared();
  std::string candidate = managedPath();
  if (!files::isExecutable(candidate)) return std::nullopt;
  return candidate;
}

std::string ExtractorTool::managedPath() { return files::join(ExtractorUpdater::binDir(), "yt-dlp"); }

std::vector<std::string> ExtractorTool::arguments(std::vector<std::string> own) {
  own.insert(own.begin(), "--ignore-config");
  return own;
}

}  // namespace nelm
