#include "Native/Downloader/TrackFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Framework/ScriptEncoding.h"
#include "Platform/Files.h"
#include "Platform/Value.h"

namespace nelm {

namespace {

void removeMediaFiles(const std::string& folder, const std::string& videoId) {
  for (const char* extension : kMediaExtensions) files::remove(files::join(folder, videoId + "." + extension));
}

bool isExtension(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
}

}  // namespace

std::string DownloadRecord::text() const {
  Value record = {{"id", id},
                  {"title", title},
                  {"artist", artist},
                  {"duration", std::isfinite(duration) ? duration : 0.0},
                  {"url", url}};
  return record.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string recordPath(const std::string& folder, const std::string& videoId) {
  return files::join(folder, videoId + ".json");
}

bool hasListableRecord(const std::string& folder, const std::string& videoId) {
  auto bytes = files::readFile(recordPath(folder, videoId));
  return bytes && parseForScript(*bytes).is_object();
}

std::optional<std::string> keepWithRecord(const std::string& folder, const DownloadRecord& record) {
  std::string error;
  if (files::writeAtomically(recordPath(folder, record.id), record.text(), &error)) return std::nullopt;
  removeMediaFiles(folder, record.id);
  files::remove(recordPath(folder, record.id));
  return error;
}

void dropUnlistedMedia(const std::string& folder, const std::string& videoId) {
  if (!hasListableRecord(folder, videoId)) removeMediaFiles(folder, videoId);
}

bool isPartialFileOf(std::string_view name, std::string_view videoId) {
  if (!name.starts_with(videoId) || name.substr(videoId.size(), 1) != ".") return false;
  std::string_view rest = name.substr(videoId.size() + 1);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !isExtension(rest.substr(0, dot))) return false;
  std::string_view kind = rest.substr(dot + 1);
  return kind == "part" || kind.starts_with("part-Frag") || kind == "ytdl";
}

void removePartialFiles(const std::string& folder, const std::string& videoId) {
  for (const auto& name : files::listDirectory(folder)) {
    if (isPartialFileOf(name, videoId)) files::remove(files::join(folder, name));
  }
}

}  // namespace nelm
