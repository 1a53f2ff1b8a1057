#pragma once
// The files of one track in the downloads folder and the rule that keeps them whole: every media
// file there ends listed with its record, or gone. A download's end, `start`'s answer for a track
// that is already there, `cancel` and `remove` all settle an id's files through these functions.
// Every function runs on the caller's thread and blocks on the file system.

#include <optional>
#include <string>
#include <string_view>

namespace nelm {

// The extensions of a track's audio, in the order in which they are looked for: the containers a
// download keeps. A download in any other container (mp3, ogg, flac, aac, wav…) is never listed,
// so its file is deleted when its run ends.
inline constexpr const char* kMediaExtensions[] = {"m4a", "webm", "opus", "mp4"};

// What a finished download keeps beside its audio, from `start`'s arguments.
struct DownloadRecord {
  std::string id, title, artist, url;
  double duration = 0;

  // Compact UTF-8 JSON. Always writable: a duration that is not finite is stored as 0 and bytes
  // that are not UTF-8 as U+FFFD. Pure.
  std::string text() const;
};

// `<folder>/<videoId>.json`.
std::string recordPath(const std::string& folder, const std::string& videoId);
// True when the track's record reads as a JSON object (as `list` needs it). A missing, empty or
// damaged record gives false.
bool hasListableRecord(const std::string& folder, const std::string& videoId);

// Gives the track's media file its record, replacing the record whole (a reader sees the old
// record or the new one). When it cannot be written, the track's media files and record are
// deleted, so nothing unlisted stays, and the answer is the reason ("No space left on device").
std::optional<std::string> keepWithRecord(const std::string& folder, const DownloadRecord& record);
// Deletes the track's media files, whatever their extension, when it has no listable record (a
// download that did not finish, or whose child was stopped after the file was in place); with a
// listable record, only those whose extension the lookup never looks for.
void dropUnlistedMedia(const std::string& folder, const std::string& videoId);

// True when `name` is a media file of `videoId` in any container: the id, a dot and an extension
// of letters and digits, other than the record's "json" and the partial files' "part" and "ytdl".
// The files of an id that merely begins with `videoId` and a dot never match. Pure.
bool isMediaFileOf(std::string_view name, std::string_view videoId);

// True when `name` is one of the extractor's partial files of `videoId`: the id, a dot, an
// extension of letters and digits, then ".part" (with its "-FragN" pieces) or ".ytdl". The
// partial files of an id that merely begins with `videoId` and a dot never match. Pure.
bool isPartialFileOf(std::string_view name, std::string_view videoId);
// Deletes the track's partial files; a file that cannot be deleted stays.
void removePartialFiles(const std::string& folder, const std::string& videoId);

}  // namespace nelm
