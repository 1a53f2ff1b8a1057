// Every media file in the downloads folder ends listed with its record, or gone: after a download
// that ends in any way, after a record that cannot be written, and after a crash that left the
// media file alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <limits>

#include "Platform/Files.h"
#include "Platform/UniqueFd.h"
#include "tests/downloader/DownloaderFixture.h"
#include "tests/downloader/ScopedMount.h"

namespace nelm::test {
namespace {

using UnlistedMediaTest = DownloaderFixture;

Value recordOf(const std::string& id, double duration) {
  return {{"id", id}, {"title", "T"}, {"artist", "A"}, {"duration", duration}, {"url", "https://x"}};
}

// The process ended between the media file and its record (or an older version left an empty
// record on a full disk): the next `start` of the id writes the record and reports done.
TEST_F(UnlistedMediaTest, StartGivesAMediaFileWithoutAListableRecordItsRecord) {
  struct Case {
    const char* what;
    std::optional<std::string> recordBefore;
    bool rewritten;
  } cases[] = {
      {"no record", std::nullopt, true},
      {"an empty record", "", true},
      {"a damaged record", "{\"id\":", true},
      {"a record that is no object", "[1]", true},
      {"a record of its own", R"({"id":"t","title":"Earlier"})", false},
  };
  writeFakeExtractor("exit 7");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files::removeAll(downloads());
    files::createDirectories(downloads());
    files::writeInPlace(downloads() + "/t.webm", "audio");
    if (c.recordBefore) files::writeInPlace(downloads() + "/t.json", *c.recordBefore);
    size_t before = sink->events().size();

    downloader->start("t", "https://x", "T", "A", 9);
    ASSERT_EQ(sink->events().size(), before + 1) << "answered on the calling thread";
    EXPECT_EQ(sink->events().back().name, "onDownloadDone");
    EXPECT_EQ(sink->events().back().body, (Value{{"id", "t"}, {"path", downloads() + "/t.webm"}}));
    auto record = files::readFile(downloads() + "/t.json");
    ASSERT_TRUE(record);
    if (c.rewritten) {
      EXPECT_EQ(Value::parse(*record), recordOf("t", 9));
    } else {
      EXPECT_EQ(*record, *c.recordBefore);
    }
    EXPECT_TRUE(unlistedMediaFiles().empty());
  }
  EXPECT_TRUE(recordedPids().empty()) << "no extractor runs for a track that is there";
}

TEST_F(UnlistedMediaTest, ARecordThatCannotBeWrittenLeavesNoMedia) {
  struct Case {
    const char* what;
    bool downloadWritesTheMedia;  // else the media file is there before `start`
  } cases[] = {
      {"at the end of a download", true},
      {"for a media file found by start", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files::removeAll(downloads());
    files::createDirectories(downloads());
    ScopedMount disk(downloads(), ScopedMount::Kind::tmpfs);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // The media file takes the whole disk, so the record finds no room.
    writeFakeExtractor("head -c 1048576 /dev/zero > \"$media\"\nexit 0");
    if (!c.downloadWritesTheMedia) {
      files::writeInPlace(downloads() + "/t.m4a", "audio");
      fillUp(downloads());
    }
    size_t before = sink->events().size();

    downloader->start("t", "https://x", "T", "A", 9);
    ASSERT_TRUE(sink->waitFor([&](const auto& events) { return events.size() == before + 1; }));
    EXPECT_EQ(sink->events().back().name, "onDownloadError");
    EXPECT_EQ(sink->events().back().body,
              (Value{{"id", "t"}, {"message", "Could not save the track's record: No space left on device"}}));
    EXPECT_FALSE(files::exists(downloads() + "/t.m4a"));
    EXPECT_FALSE(files::exists(downloads() + "/t.json"));
    for (const auto& name : files::listDirectory(downloads())) EXPECT_EQ(name, "filler");
    EXPECT_TRUE(waitUntil([&] { return downloader->runningIds().empty(); }));
  }
}

TEST_F(UnlistedMediaTest, ADurationThatIsNotFiniteStillGivesAListedTrack) {
  writeFakeExtractor("printf audio > \"$media\"");
  const double durations[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (double duration : durations) {
    SCOPED_TRACE(duration);
    files::removeAll(downloads());
    size_t done = sink->count("onDownloadDone");
    downloader->start("t", "https://x", "T", "A", duration);
    ASSERT_EQ(sink->waitFor("onDownloadDone", done + 1).size(), done + 1);
    auto record = files::readFile(downloads() + "/t.json");
    ASSERT_TRUE(record);
    EXPECT_EQ(Value::parse(*record), recordOf("t", 0));
    EXPECT_TRUE(unlistedMediaFiles().empty());
    EXPECT_TRUE(waitUntil([&] { return downloader->runningIds().empty(); }));
  }
}

// The extractor's helper finishes the file just as the cancel stops the extractor.
TEST_F(UnlistedMediaTest, ACancelThatRacesTheFinishedFileLeavesNoMedia) {
  writeFakeExtractor(
      "trap 'printf audio > \"$media\"; trap - TERM; kill -TERM $$' TERM\n"
      ": > \"$work/ready\"\n"
      "while :; do sleep 0.05; done");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return files::exists(work / "ready"); }));
  downloader->cancel("t");
  auto errors = sink->waitFor("onDownloadError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].body, (Value{{"id", "t"}, {"message", "yt-dlp exited 15"}}));
  EXPECT_FALSE(files::exists(downloads() + "/t.m4a"));
  EXPECT_EQ(sink->count("onDownloadDone"), 0u);
}

// The temporary file of a record write that the end of the process cut off goes at the next start
// of the module and after the next download's end, once it is old enough and nobody holds it.
TEST_F(UnlistedMediaTest, RecordWritesCutOffLeaveNothingForLong) {
  enum class Left { abandoned, fresh, held };
  std::vector<UniqueFd> held;
  auto leave = [&](const std::string& name, Left how) {
    std::string path = downloads() + "/" + name;
    ASSERT_TRUE(files::writeInPlace(path, "{\"id\":"));
    if (how == Left::held) {
      held.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.back().get(), LOCK_EX), 0);
    }
    if (how != Left::fresh) {
      struct timespec times[2];
      ::clock_gettime(CLOCK_REALTIME, &times[0]);
      times[0].tv_sec -= 120;
      times[1] = times[0];
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  };
  auto present = [&] {
    std::vector<std::string> names;
    for (const auto& name : files::listDirectory(downloads())) {
      if (name.starts_with(".tmp-")) names.push_back(name);
    }
    return names;
  };
  files::createDirectories(downloads());
  leave(".tmp-YH5eIa", Left::abandoned);
  leave(".tmp-Fresh1", Left::fresh);
  leave(".tmp-Held00", Left::held);
  auto restarted = std::make_shared<Downloader>();
  EXPECT_EQ(present(), (std::vector<std::string>{".tmp-Fresh1", ".tmp-Held00"})) << "at the module's start";

  leave(".tmp-Cut001", Left::abandoned);
  writeFakeExtractor("printf x > \"$media\"");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->waitFor("onDownloadDone").size(), 1u);
  EXPECT_EQ(present(), (std::vector<std::string>{".tmp-Fresh1", ".tmp-Held00"})) << "after a download's end";
}

}  // namespace
}  // namespace nelm::test
