/*
 * Finds and removes a track's files in the downloads folder by their names alone. `isMediaFileOf`
 * and `isPartialFileOf` decide from an entry's name whether it belongs to an id, and the removal
 * helpers list the folder and delete what matches. `keepWithRecord` writes the record beside a
 * finished download and, when that fails, deletes the media and the record together.
 * `dropUnlistedMedia` uses `hasListableRecord` to choose between deleting all of an id's media and
 * only the media in containers the lookup never tries.
 */
#include "Native/Downloader/TrackFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Framework/ScriptEncoding.h"
#include "Platform/Files.h"
#include "Platform/Value.h"

namespace nelm {

namespace {

bool isExtension(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool isLookedFor(std::string_view extension) {
  return std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                     [&](const char* known) { return extension == known; });
}

// Deletes the media files of `videoId` whose extension `drop` accepts.
template <class Predicate>
void removeMediaFiles(const std::string& folder, const std::string& videoId, Predicate drop) {
  for (const auto& name : files::listDirectory(folder)) {
    // The text after the id and its dot is the extension: "abc.mp3" with id "abc" gives "mp3".
    if (isMediaFileOf(name, videoId) && drop(std::string_view(name).substr(videoId.size() + 1))) {
      files::remove(files::join(folder, name));
    }
  }
}

void removeMediaFiles(const std::string& folder, const std::string& videoId) {
  removeMediaFiles(folder, videoId, [](std::string_view) { return true; });
}

}  // namespace

std::string DownloadRecord::text() const {
  Value record = {{"id", id},
                  {"title", title},
                  {"artist", artist},
                  {"duration", std::isfinite(duration) ? duration : 0.0},
                  {"url", url}};
  // An indent of -1 gives compact output. The replace handler writes U+FFFD for bytes that are not
  // UTF-8 instead of throwing.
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
  // Nothing returned means the record was written.
  if (files::writeAtomically(recordPath(folder, record.id), record.text(), &error)) return std::nullopt;
  removeMediaFiles(folder, record.id);
  files::remove(recordPath(folder, record.id));
  return error;
}

void dropUnlistedMedia(const std::string& folder, const std::string& videoId) {
  if (!hasListableRecord(folder, videoId)) return removeMediaFiles(folder, videoId);
  // With a listable record, "abc.mp3" is deleted and "abc.m4a" is kept.
  removeMediaFiles(folder, videoId, [](std::string_view extension) { return !isLookedFor(extension); });
}

bool isMediaFileOf(std::string_view name, std::string_view videoId) {
  // With id "abc", "abc.m4a" matches but "abcd.m4a" fails the dot check. "abc.de.m4a" also fails,
  // because the extension "de.m4a" holds a dot.
  if (!name.starts_with(videoId) || name.substr(videoId.size(), 1) != ".") return false;
  std::string_view extension = name.substr(videoId.size() + 1);
  return isExtension(extension) && extension != "json" && extension != "part" && extension != "ytdl";
}

bool isPartialFileOf(std::string_view name, std::string_view videoId) {
  if (!name.starts_with(videoId) || name.substr(videoId.size(), 1) != ".") return false;
  std::string_view rest = name.substr(videoId.size() + 1);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !isExtension(rest.substr(0, dot))) return false;
  std::string_view kind = rest.substr(dot + 1);
  // "abc.m4a.part", "abc.m4a.part-Frag3" and "abc.webm.ytdl" match. "abc.part" does not, since
  // nothing follows a second dot.
  return kind == "part" || kind.starts_with("part-Frag") || kind == "ytdl";
}

void removePartialFiles(const std::string& folder, const std::string& videoId) {
  for (const auto& name : files::listDirectory(folder)) {
    if (isPartialFileOf(name, videoId)) files::remove(files::join(folder, name));
  }
}

}  // namespace nelm
