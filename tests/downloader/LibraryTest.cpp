// The library of downloaded tracks: list, pathFor, remove over the downloads folder.

#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "tests/downloader/DownloaderFixture.h"
#include "tests/downloader/ScopedMount.h"

namespace nelm::test {
namespace {

class LibraryTest : public DownloaderFixture {
 protected:
  // The folder is created first because a fresh data folder does not have it. The ASSERT only
  // returns from this helper.
  void put(const std::string& name, const std::string& bytes = "x") {
    files::createDirectories(downloads());
    ASSERT_TRUE(files::writeInPlace(downloads() + "/" + name, bytes));
  }
  Value list() {
    auto answer = settle([&](auto resolve, auto reject) { downloader->list(resolve, reject); });
    EXPECT_TRUE(answer.resolved);
    return answer.value;
  }
  // pathFor and remove return the settled value without checking that it resolved, unlike list.
  Value pathFor(const std::string& id) {
    return settle([&](auto resolve, auto reject) { downloader->pathFor(id, resolve, reject); }).value;
  }
  Value remove(const std::string& id) {
    return settle([&](auto resolve, auto reject) { downloader->remove(id, resolve, reject); }).value;
  }
  // Listed entries by their "id", sorted.
  std::vector<std::string> listedIds() {
    std::vector<std::string> ids;
    for (const auto& entry : list()) ids.push_back(entry.value("id", "?"));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// Listing a fresh installation creates the downloads folder. A missing id gives null from pathFor,
// and removing it counts as success.
TEST_F(LibraryTest, FreshInstallationGivesEmptyAnswersAndCreatesTheFolder) {
  EXPECT_EQ(list(), Value::array());
  EXPECT_TRUE(files::isDirectory(downloads()));
  EXPECT_EQ(pathFor("a"), nullptr);
  EXPECT_EQ(remove("a"), true);
}

// Only "a" and "mismatch" have both a media file and a record that parses to an object. Records
// that are arrays, numbers or broken, a record with an uppercase extension, a record alone and a
// media file alone are all left out.
TEST_F(LibraryTest, ListsTracksWithRecordAndMediaFile) {
  put("a.m4a", "12345");
  put("a.json", R"({"id":"a","title":"T","artist":"A","duration":3,"url":"u","path":"old","bytes":99})");
  put("mismatch.opus", "xy");
  put("mismatch.json", R"({"id":"other","title":"M"})");
  put("recordonly.json", R"({"id":"recordonly"})");
  put("mediaonly.webm");
  put("upper.m4a");
  put("upper.JSON", R"({"id":"upper"})");
  put("list.m4a");
  put("list.json", "[1,2]");
  put("number.m4a");
  put("number.json", "42");
  put("broken.m4a");
  put("broken.json", "{\"id\":");

  Value entries = list();
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  std::sort(entries.begin(), entries.end(), [](const Value& l, const Value& r) { return l["id"] < r["id"]; });
  // The path and bytes come from the media file (5 bytes here), overriding the record's "old" and
  // 99.
  EXPECT_EQ(entries[0], (Value{{"id", "a"}, {"title", "T"}, {"artist", "A"}, {"duration", 3}, {"url", "u"},
                               {"path", downloads() + "/a.m4a"}, {"bytes", 5}}));
  EXPECT_EQ(entries[1], (Value{{"id", "mismatch"}, {"title", "M"}, {"path", downloads() + "/mismatch.opus"},
                               {"bytes", 2}}))
      << "a record is listed under its file's name, whatever \"id\" it holds";
  EXPECT_TRUE(files::exists(downloads() + "/recordonly.json")) << "listing deletes nothing";
  // A media file without a record is not listed, yet pathFor still finds it.
  EXPECT_EQ(pathFor("mediaonly"), downloads() + "/mediaonly.webm");
}

// A record named just ".json" is listed only once a media file with an empty base name exists.
TEST_F(LibraryTest, RecordNamedOnlyDotJsonListsOnlyWithAMediaFileOfTheEmptyId) {
  put(".json", R"({"id":""})");
  EXPECT_EQ(list().size(), 0u);
  put(".mp4");
  EXPECT_EQ(listedIds(), std::vector<std::string>{""});
  EXPECT_EQ(pathFor(""), downloads() + "/.mp4");  // a null id counts as the empty id
}

// pathFor picks m4a before webm, and webm before mp4. remove deletes only that first media file
// and its record, so pathFor then falls back to t.webm.
TEST_F(LibraryTest, MediaLookupOrderDecidesPathForAndRemove) {
  put("t.mp4");
  put("t.webm");
  put("t.m4a");
  put("t.json", R"({"id":"t"})");
  put("t.m4a.part");
  put("t.webm.part-Frag2");
  put("t.part");
  put("t.b.m4a.part");
  EXPECT_EQ(pathFor("t"), downloads() + "/t.m4a");
  EXPECT_EQ(remove("t"), true);
  EXPECT_FALSE(files::exists(downloads() + "/t.m4a"));
  EXPECT_FALSE(files::exists(downloads() + "/t.json"));
  EXPECT_EQ(pathFor("t"), downloads() + "/t.webm");
  // Only files named id.extension.part or id.extension.part-suffix are partial files of the id.
  // "t.part" and the id "t.b"'s file stay.
  EXPECT_FALSE(files::exists(downloads() + "/t.m4a.part")) << "the track's partial files go with it";
  EXPECT_FALSE(files::exists(downloads() + "/t.webm.part-Frag2"));
  EXPECT_TRUE(files::exists(downloads() + "/t.part")) << "not a partial file of the extractor's";
  EXPECT_TRUE(files::exists(downloads() + "/t.b.m4a.part")) << "the id \"t.b\"'s";

  // A record with no media file can still be removed.
  put("gone.json", R"({"id":"gone"})");
  EXPECT_EQ(remove("gone"), true);
  EXPECT_FALSE(files::exists(downloads() + "/gone.json"));
}

TEST_F(LibraryTest, IdsLeadingOutsideTheFolderTouchNothing) {
  // Files that "../name" would reach from the downloads folder.
  files::createDirectories(downloads());
  files::writeInPlace(data / "Nelm/name.m4a", "outside");
  files::writeInPlace(data / "Nelm/name.json", "{}");
  // A file whose name starts with ".." inside the folder must also survive these ids.
  put("..m4a");
  for (std::string id : {"../name", "/name", "a/../../name"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(pathFor(id), nullptr);
    EXPECT_EQ(remove(id), true);
  }
  EXPECT_TRUE(files::exists(data / "Nelm/name.m4a"));
  EXPECT_TRUE(files::exists(data / "Nelm/name.json"));
  EXPECT_TRUE(files::exists(downloads() + "/..m4a"));
}

// On a read-only bind mount, remove resolves false, logs one line with the system's error text and
// leaves both files in place.
TEST_F(LibraryTest, RemoveThatLeavesAFileResolvesFalseAndSaysWhy) {
  put("t.m4a");
  put("t.json", R"({"id":"t"})");
  ScopedMount readOnly(downloads(), ScopedMount::Kind::readOnly);
  if (!readOnly.mounted()) GTEST_SKIP() << "a read-only bind mount needs root";
  std::vector<std::string> lines;
  Log::Capture capture([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(remove("t"), false);
  EXPECT_EQ(lines, std::vector<std::string>{"[Nelm] downloads: could not remove t: Read-only file system"});
  EXPECT_TRUE(files::exists(downloads() + "/t.m4a"));
  EXPECT_TRUE(files::exists(downloads() + "/t.json"));
  lines.clear();
  // A removal with nothing to delete resolves true and logs nothing.
  EXPECT_EQ(remove("never-there"), true) << "nothing to delete is no failure";
  EXPECT_TRUE(lines.empty());
}

TEST_F(LibraryTest, RemoveDoesNotStopARunningDownload) {
  // The fake runs until the test lets it finish, then saves its file and succeeds.
  writeFakeExtractor(
      "printf x > \"$media.part\"\n"
      "while [ ! -e \"$work/finish\" ]; do sleep 0.02; done\nmv \"$media.part\" \"$media\"");
  downloader->start("r", "https://x", "T", "A", 1);
  // Waiting for the partial file makes remove run while the child is still mid-download.
  ASSERT_TRUE(waitUntil([&] { return files::exists(downloads() + "/r.m4a.part"); }));
  EXPECT_EQ(remove("r"), true);
  // remove leaves the download running, and its partial file is kept.
  EXPECT_EQ(downloader->runningIds(), std::vector<std::string>{"r"});
  EXPECT_TRUE(files::exists(downloads() + "/r.m4a.part")) << "a running download's partial file is no leftover";

  // The child that remove left alone finishes the download as if nothing had happened.
  ASSERT_TRUE(files::writeInPlace(work / "finish", ""));
  auto done = sink->waitFor("onDownloadDone");
  ASSERT_EQ(done.size(), 1u) << "the download did not finish";
  EXPECT_EQ(sink->count("onDownloadError"), 0u);
  EXPECT_TRUE(files::exists(downloads() + "/r.m4a"));
}

}  // namespace
}  // namespace nelm::test
