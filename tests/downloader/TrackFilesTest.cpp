// The pure rules of a track's files: which names are a download's partial files, and the record's
// text for values JSON cannot hold as they are.

#include <gtest/gtest.h>

#include <limits>

#include "Native/Downloader/TrackFiles.h"
#include "Platform/Value.h"

namespace nelm {
namespace {

// The rows show that a partial name is the id, one non-empty container, then ".part" (at the end
// or followed by "-…") or ".ytdl". The id must be all of the text before the container, so
// "t.b.m4a.part" belongs to "t.b" only.
TEST(TrackFiles, PartialFilesOfAnId) {
  struct Case {
    const char* name;
    const char* id;
    bool partial;
  } cases[] = {
      {"t.m4a.part", "t", true},
      {"t.webm.part", "t", true},
      {"t.m4a.part-Frag3", "t", true},
      {"t.m4a.part-Frag3.part", "t", true},
      {"t.m4a.ytdl", "t", true},
      {"t.m4a", "t", false},
      {"t.json", "t", false},
      {"t.part", "t", false},
      {"t.b.m4a.part", "t", false},  // the id "t.b"
      {"t.b.m4a.part", "t.b", true},
      {"tt.m4a.part", "t", false},
      {"t.m4a.partial", "t", false},
      {"t..part", "t", false},
      {"other.m4a.part", "t", false},
      {".m4a.part", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + c.id);
    EXPECT_EQ(isPartialFileOf(c.name, c.id), c.partial);
  }
}

// The rows show that a media name is the id, a dot and one non-empty extension other than json,
// part, ytdl or a ".tmp-" suffix; "t" and "t." are not media.
TEST(TrackFiles, MediaFilesOfAnIdInAnyContainer) {
  struct Case {
    const char* name;
    const char* id;
    bool media;
  } cases[] = {
      {"t.m4a", "t", true},
      {"t.mp3", "t", true},
      {"t.flac", "t", true},
      {"t.json", "t", false},        // its record
      {"t.m4a.part", "t", false},    // a partial file
      {"t.m4a.ytdl", "t", false},
      {"t.part", "t", false},
      {"t.ytdl", "t", false},
      {"t.b.mp3", "t", false},       // the id "t.b"
      {"t.b.mp3", "t.b", true},
      {"tt.mp3", "t", false},
      {"t.", "t", false},
      {"t", "t", false},
      {"t.tmp-a1B2c3", "t", false},
      {".tmp-a1B2c3", "", false},    // a record being written
      {".mp3", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + c.id);
    EXPECT_EQ(isMediaFileOf(c.name, c.id), c.media);
  }
}

// The record's fields are id, title, artist, url and duration. A non-finite duration is written as
// 0.0, and a byte that is not UTF-8 becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
TEST(TrackFiles, RecordTextIsAlwaysJson) {
  struct Case {
    const char* what;
    DownloadRecord record;
    Value expected;
  } cases[] = {
      {"plain", {"a", "T", "A", "u", 61.5}, {{"id", "a"}, {"title", "T"}, {"artist", "A"}, {"url", "u"}, {"duration", 61.5}}},
      {"infinite duration", {"a", "T", "A", "u", std::numeric_limits<double>::infinity()},
       {{"id", "a"}, {"title", "T"}, {"artist", "A"}, {"url", "u"}, {"duration", 0.0}}},
      {"NaN duration", {"a", "T", "A", "u", std::numeric_limits<double>::quiet_NaN()},
       {{"id", "a"}, {"title", "T"}, {"artist", "A"}, {"url", "u"}, {"duration", 0.0}}},
      {"title that is not UTF-8", {"a", "caf\xe9", "A", "u", 1},
       {{"id", "a"}, {"title", "caf\xef\xbf\xbd"}, {"artist", "A"}, {"url", "u"}, {"duration", 1.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.record.text();
    EXPECT_EQ(Value::parse(text), c.expected);
    // Compact: no space or newline anywhere, not even after ":" or ",".
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact";
  }
}

}  // namespace
}  // namespace nelm
