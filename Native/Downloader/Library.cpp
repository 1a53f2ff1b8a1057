// The downloads folder and the library of downloaded tracks: list, locate, remove.

#include "Framework/ScriptEncoding.h"
#include "Platform/Value.h"
#include "Native/Downloader.h"
#include "Platform/AppData.h"
#include "Platform/Files.h"

namespace nelm {

namespace {

constexpr const char* kMediaExtensions[] = {"m4a", "webm", "opus", "mp4"};
constexpr std::string_view kRecordSuffix = ".json";

bool namesNoDownload(const std::string& videoId) { return videoId.find('/') != std::string::npos; }

// The record of one listed track: its JSON object with "path" and "bytes" set, or nothing when
// the record cannot be read, is no object or nests too deep to be handed to the page.
std::optional<Value> libraryEntry(const std::string& recordPath, const std::string& mediaPath) {
  auto bytes = files::readFile(recordPath);
  if (!bytes) return std::nullopt;
  Value entry = parseForScript(*bytes);
  if (!entry.is_object()) return std::nullopt;
  entry["path"] = mediaPath;
  entry["bytes"] = files::size(mediaPath).value_or(0);
  return entry;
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
    auto media = mediaURL(name.substr(0, name.size() - kRecordSuffix.size()));
    if (!media) continue;
    if (auto entry = libraryEntry(files::join(folder, name), *media)) entries.push_back(std::move(*entry));
  }
  resolve(std::move(entries));
}

void Downloader::pathFor(std::string videoId, ResolveCallback resolve, RejectCallback) {
  auto media = mediaURL(videoId);
  resolve(media ? Value(*media) : Value(nullptr));
}

void Downloader::remove(std::string videoId, ResolveCallback resolve, RejectCallback) {
  std::string folder = downloadsDir();
  if (!namesNoDownload(videoId)) {
    if (auto media = mediaURL(videoId)) files::remove(*media);
    files::remove(files::join(folder, videoId + std::string(kRecordSuffix)));
  }
  resolve(true);
}

}  // namespace nelm
