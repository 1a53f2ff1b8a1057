// The downloads folder and the library of downloaded tracks: list, locate, remove.

#include <cerrno>

#include "Framework/ScriptEncoding.h"
#include "Native/Downloader.h"
#include "Native/Downloader/TrackFiles.h"
#include "Platform/AppData.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/Value.h"

namespace nelm {

namespace {

constexpr std::string_view kRecordSuffix = ".json";

// An id with a "/" would lead outside the downloads folder, one with a NUL byte names no file.
bool namesNoDownload(const std::string& videoId) {
  return videoId.find_first_of(std::string_view("/\0", 2)) != std::string::npos;
}

// The record of one listed track: its JSON object with "id" (the record file's own name),
// "path" and "bytes" set, or nothing when the record cannot be read, is no object or nests too
// deep to be handed to the page.
std::optional<Value> libraryEntry(const std::string& recordFile, const std::string& videoId,
                                  const std::string& mediaPath) {
  auto bytes = files::readFile(recordFile);
  if (!bytes) return std::nullopt;
  Value entry = parseForScript(*bytes);
  if (!entry.is_object()) return std::nullopt;
  entry["id"] = videoId;
  entry["path"] = mediaPath;
  entry["bytes"] = files::size(mediaPath).value_or(0);
  return entry;
}

// Deletes `path` when it is there; false (with the reason in `why`) when it stays.
bool removeIfPresent(const std::string& path, std::string& why) {
  if (files::remove(path, /*missingOk=*/true)) return true;
  int errnum = errno;
  // A read-only folder refuses even to delete what is not there.
  if (!files::exists(path)) return true;
  why = files::describeErrno(errnum);
  return false;
}

}  // namespace

std::string Downloader::downloadsDir() {
  std::string folder = files::join(appDataDir(), "Downloads");
  files::createDirectories(folder);
  return folder;
}

std::optional<std::string> Downloader::mediaURL(const std::string& videoId) {
  std::string folder = downloadsDir();
  if (namesNoDownload(videoId)) return std::nullopt;
  for (const char* extension : kMediaExtensions) {
    std::string candidate = files::join(folder, videoId + "." + extension);
    if (files::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

void Downloader::list(ResolveCallback resolve, RejectCallback) {
  std::string folder = downloadsDir();
  Value entries = Value::array();
  for (const auto& name : files::listDirectory(folder)) {
    if (name.size() < kRecordSuffix.size() || !name.ends_with(kRecordSuffix)) continue;
    std::string videoId = name.substr(0, name.size() - kRecordSuffix.size());
    auto media = mediaURL(videoId);
    if (!media) continue;
    if (auto entry = libraryEntry(files::join(folder, name), videoId, *media)) entries.push_back(std::move(*entry));
  }
  resolve(std::move(entries));
}

void Downloader::pathFor(std::string videoId, ResolveCallback resolve, RejectCallback) {
  auto media = mediaURL(videoId);
  resolve(media ? Value(*media) : Value(nullptr));
}

void Downloader::remove(std::string videoId, ResolveCallback resolve, RejectCallback) {
  std::string folder = downloadsDir();
  if (namesNoDownload(videoId)) return resolve(true);
  std::string why;
  bool gone = true;
  if (auto media = mediaURL(videoId)) gone = removeIfPresent(*media, why);
  gone = removeIfPresent(recordPath(folder, videoId), why) && gone;
  // A running download's partial files are its work in progress, not leftovers.
  if (!isRunning(videoId)) removePartialFiles(folder, videoId);
  if (!gone) Log::line("[Nelm] downloads: could not remove " + videoId + ": " + why);
  resolve(gone);
}

}  // namespace nelm
