// The tool installer: gates, download loop, host-format test, trial run, previous file, rename.

#include <sys/stat.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "Native/ExtractorUpdater/ExtractorState.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "Platform/HttpClient.h"

namespace nelm {

namespace {

// The compiled-in minimum version of each tool; a tool not listed has the empty text.
const std::map<std::string, std::string>& kCompiledFloor() {
  static const std::map<std::string, std::string> table{{"yt-dlp", "2026.06.01"}};
  return table;
}

// The larger of two versions in the byte order of their texts (never split into numbers).
const std::string& largerVersion(const std::string& a, const std::string& b) { return a < b ? b : a; }

// Removes the temporary download on every way out of the installer.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() { files::remove(path_, true); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string ExtractorUpdater::freshUUIDString() {
  gchar* text = g_uuid_string_random();  // random (version 4), lower case
  std::string upper(text);
  g_free(text);
  for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
  return upper;
}

std::optional<InstallFailure> ExtractorUpdater::installTool(const ExtractorManifest::Tool& tool) {
  auto floorEntry = kCompiledFloor().find(tool.name());
  const std::string compiledFloor = floorEntry == kCompiledFloor().end() ? std::string() : floorEntry->second;
  if (tool.version() < largerVersion(compiledFloor, tool.floor())) return InstallFailure::of(UpdaterError::belowFloor);

  const ExtractorState gateState = loadState();
  if (gateState.blockedVersion && *gateState.blockedVersion == tool.version())
    return InstallFailure::of(UpdaterError::blocked);

  const std::string destination = files::join(binDir(), tool.exec());
  if (isCurrent(tool, destination)) return std::nullopt;  // nothing to download, nothing touched

  TemporaryFile download(files::join(tmpDir(), tool.exec() + ".download." + freshUUIDString()));
  bool accepted = false;
  for (const auto& url : tool.urls()) {
    if (url.empty()) continue;
    // A body longer than the manifest's size is stopped as it passes it: a wrong size either way.
    if (tool.size() < 0 || !downloadFile(url, download.path(), static_cast<std::uint64_t>(tool.size()))) continue;
    auto size = files::size(download.path());
    if (static_cast<std::int64_t>(size.value_or(0)) != tool.size()) {
      files::remove(download.path(), true);
      continue;  // the wrong size is never hashed
    }
    auto digest = sha256Hex(download.path());
    if (!digest || *digest != tool.sha256()) {
      files::remove(download.path(), true);
      continue;
    }
    accepted = true;
    break;
  }
  if (!accepted) return InstallFailure::of(UpdaterError::badHash);

  if (!elfMatchesHost(download.path())) return InstallFailure::of(UpdaterError::noArm64);
  if (::chmod(download.path().c_str(), 0755) != 0) return InstallFailure::fileSystem(errno);
  stripQuarantine(download.path());
  if (!execSmoke(download.path(), tool.version())) {
    adhocSign(download.path());
    if (!execSmoke(download.path(), tool.version())) return InstallFailure::of(UpdaterError::execFailed);
  }

  const auto reached = [this](InstallStep step) {
    if (settings_.installStepReached) settings_.installStepReached(step);
  };
  reached(InstallStep::keepingPrevious);
  // The previous file is the version before this one: a destination that already holds this
  // version (not executable, so not current) is no earlier version to keep.
  if (files::exists(destination) && sha256Hex(destination) != tool.sha256()) {
    // The previous file is the only way back, so it must be whole: a copy cut short (a full disk)
    // fails the installation and leaves both the installed file and the old previous file as
    // they were.
    int errnum = 0;
    if (!files::copyFileAtomically(destination, destination + ".prev", &errnum))
      return InstallFailure::fileSystem(errnum);
  }
  reached(InstallStep::replacing);
  if (::rename(download.path().c_str(), destination.c_str()) != 0) return InstallFailure::of(UpdaterError::execFailed);
  reached(InstallStep::replaced);
  return std::nullopt;
}

bool ExtractorUpdater::isCurrent(const ExtractorManifest::Tool& tool, const std::string& destination) {
  // The file itself decides, never the record: a state that cannot be replaced (immutable,
  // read-only, a full disk) still names the version before, and a file put in place by someone
  // else (the run command's seed) is not the version the record names.
  return files::isExecutable(destination) && sha256Hex(destination) == tool.sha256();
}

bool ExtractorUpdater::downloadFile(const std::string& url, const std::string& target,
                                    std::optional<std::uint64_t> maxBytes) {
  return http::downloadToFile(url, target,
                              {.stallTimeout = settings_.downloadStallTimeout,
                               .deadline = std::nullopt,
                               .rateFloor = settings_.downloadRateFloor,
                               .maxBytes = maxBytes});
}

}  // namespace nelm
