// Downloads through a fake extractor: arguments, answers without a child, ends, cancel, races.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <limits>
#include <thread>

#include "Platform/Files.h"
#include "tests/downloader/DownloaderFixture.h"

namespace nelm::test {
namespace {

using DownloadTest = DownloaderFixture;

Value errorBody(const std::string& id, const std::string& message) { return {{"id", id}, {"message", message}}; }

TEST_F(DownloadTest, PassesTheExactArgumentsWithTheAddressAfterTheEndOfOptions) {
  writeFakeExtractor("exit 3");
  downloader->start("abc", "--exec=rm -rf ~", "Title", "Artist", 61);
  ASSERT_EQ(sink->waitFor("onDownloadError").size(), 1u);
  std::vector<std::string> expected = {"--ignore-config",
                                       "-f",
                                       "bestaudio[ext=m4a]/bestaudio",
                                       "--no-warnings",
                                       "--no-playlist",
                                       "--continue",
                                       "--newline",
                                       "--progress-template",
                                       "NELM|%(progress.downloaded_bytes)s|%(progress.total_bytes)s",
                                       "-o",
                                       downloads() + "/abc.%(ext)s",
                                       "--",
                                       "--exec=rm -rf ~"};
  EXPECT_EQ(recordedArguments(), expected);
  EXPECT_EQ(sink->events()[0].body, errorBody("abc", "yt-dlp exited 3"));
}

// Answers that `start` gives on the calling thread, without any child.
TEST_F(DownloadTest, AnswersWithoutAChild) {
  files::createDirectories(downloads());
  files::writeInPlace(downloads() + "/present.webm", "audio");
  files::writeInPlace(downloads() + "/elsewhere.m4a", "audio");

  // No extractor: even a track that is present gets the error.
  downloader->start("present", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].body, errorBody("present", "yt-dlp not found"));

  writeFakeExtractor("exit 0");
  downloader->start("../elsewhere", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(sink->events()[1].name, "onDownloadError");
  EXPECT_EQ(sink->events()[1].body, errorBody("../elsewhere", "Invalid video id: it must not contain \"/\""));

  downloader->start("present", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->events().size(), 3u);
  EXPECT_EQ(sink->events()[2].name, "onDownloadDone");
  EXPECT_EQ(sink->events()[2].body, (Value{{"id", "present"}, {"path", downloads() + "/present.webm"}}));

  EXPECT_TRUE(recordedPids().empty()) << "no answer above may start the extractor";
  EXPECT_FALSE(files::exists(downloads() + "/present.json"));
  EXPECT_TRUE(downloader->runningIds().empty());
}

TEST_F(DownloadTest, FinishedDownloadWritesTheRecordFromStartsArguments) {
  writeFakeExtractor(
      "printf 'NELM|1048576|4194304\\n[download] other output\\nNELM|4194304|4194304\\n'\n"
      "printf 'audio' > \"$media\"\nexit 0");
  downloader->start("vid-1", "https://example.test/a/b", "Song \"one\"", "Band", 212.5);
  auto done = sink->waitFor("onDownloadDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].body, (Value{{"id", "vid-1"}, {"path", downloads() + "/vid-1.m4a"}}));

  auto progress = sink->named("onDownloadProgress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].body, (Value{{"id", "vid-1"}, {"downloaded", 1048576.0}, {"total", 4194304.0},
                                     {"percent", 0.25}}));
  EXPECT_EQ(progress[1].body->at("percent"), 1.0);

  auto text = files::readFile(downloads() + "/vid-1.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, Value::parse(*text).dump()) << "compact";
  EXPECT_EQ(Value::parse(*text), (Value{{"id", "vid-1"}, {"title", "Song \"one\""}, {"artist", "Band"},
                                        {"duration", 212.5}, {"url", "https://example.test/a/b"}}));
  EXPECT_TRUE(waitUntil([&] { return downloader->runningIds().empty(); }));
}

TEST_F(DownloadTest, UnsuccessfulEndsReportTheStatus) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"exit 1", "yt-dlp exited 1"},
      {"exit 0", "yt-dlp exited 0"},                                                // no media file
      {"printf x > \"${out%.%(ext)s}.flac\"; exit 0", "yt-dlp exited 0"},           // not one of the four
      {"printf x > \"$media\"; kill -9 $$", "yt-dlp exited 9"},                    // a signal ended it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    files::removeAll(downloads());
    writeFakeExtractor(c.body);
    size_t before = sink->events().size();
    downloader->start("t", "https://x", "T", "A", 1);
    ASSERT_TRUE(waitUntil([&] { return sink->events().size() == before + 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(sink->events().back().body, errorBody("t", c.message));
    EXPECT_FALSE(files::exists(downloads() + "/t.json"));
  }
}

TEST_F(DownloadTest, LaunchFailureReportsTheSystemsDescriptionAndFreesTheId) {
  files::createDirectories(data / "Nelm/bin");
  writeExecutable(extractorPath(), "#!/nonexistent/interpreter\n");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->events().size(), 1u) << "sent from the calling thread";
  EXPECT_EQ(sink->events()[0].body, errorBody("t", "No such file or directory"));
  EXPECT_TRUE(downloader->runningIds().empty());
}

TEST_F(DownloadTest, RecordIsSkippedForADurationThatIsNotFinite) {
  writeFakeExtractor("printf x > \"$media\"");
  downloader->start("t", "https://x", "T", "A", std::numeric_limits<double>::infinity());
  ASSERT_EQ(sink->waitFor("onDownloadDone").size(), 1u);
  EXPECT_FALSE(files::exists(downloads() + "/t.json"));
}

TEST_F(DownloadTest, CancelFreesTheIdAtOnceAndTheEndReportsSignal15) {
  writeFakeExtractor("exec sleep 60");
  downloader->cancel("nothing-runs");  // no entry: nothing happens
  downloader->start("t", "https://x", "T", "A", 1);
  downloader->start("t", "https://x", "T", "A", 1);  // running: sends nothing, starts nothing
  ASSERT_EQ(downloader->runningIds(), std::vector<std::string>{"t"});
  ASSERT_TRUE(waitUntil([&] { return recordedPids().size() == 1; }));
  downloader->cancel("t");
  EXPECT_TRUE(downloader->runningIds().empty());
  auto errors = sink->waitFor("onDownloadError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].body, errorBody("t", "yt-dlp exited 15"));
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(recordedPids().size(), 1u);
}

TEST_F(DownloadTest, DetachedModuleWritesAndSendsNothing) {
  writeFakeExtractor("while [ ! -e \"$work/go\" ]; do sleep 0.05; done\nprintf 'NELM|1|2\\n'; printf x > \"$media\"");
  downloader->start("t", "https://x", "T", "A", 1);
  downloader->detach();
  files::writeInPlace(work / "go", "");
  ASSERT_TRUE(waitUntil([&] { return downloader->runningIds().empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(files::exists(downloads() + "/t.m4a"));
  EXPECT_FALSE(files::exists(downloads() + "/t.json"));
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(DownloadTest, ChildFlooding50MBOfStandardErrorStillFinishes) {
  writeFakeExtractor("head -c 52428800 /dev/zero >&2\nprintf 'NELM|5|10\\n'; printf x > \"$media\"");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->waitFor("onDownloadDone", 1, std::chrono::seconds(60)).size(), 1u);
  ASSERT_EQ(sink->named("onDownloadProgress").size(), 1u);
  EXPECT_EQ(sink->named("onDownloadProgress")[0].body->at("percent"), 0.5);
}

TEST_F(DownloadTest, ProgressLineCutAcrossTwoWritesGivesOneWholeEvent) {
  writeFakeExtractor("printf 'NELM|104'; sleep 0.3; printf '8576|4194304\\nNELM|52000|NA\\n'; exit 1");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->waitFor("onDownloadError").size(), 1u);
  auto progress = sink->named("onDownloadProgress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].body, (Value{{"id", "t"}, {"downloaded", 1048576.0}, {"total", 4194304.0}, {"percent", 0.25}}));
  EXPECT_TRUE(progress[1].body->at("percent").is_number_integer());
}

TEST_F(DownloadTest, OverlappingStartsForOneIdStartOneChild) {
  writeFakeExtractor("exec sleep 60");
  constexpr int kThreads = 8;
  std::barrier ready(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      downloader->start("same", "https://x", "T", "A", 1);
    });
  }
  for (auto& thread : threads) thread.join();
  // Every start has returned, so every child it launched is running by now.
  ASSERT_TRUE(waitUntil([&] { return !recordedPids().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(recordedPids().size(), 1u);
  downloader->cancel("same");
  EXPECT_EQ(sink->waitFor("onDownloadError").size(), 1u);
}

// The first child ignores SIGTERM and ends only when told; by then a second child holds the id.
TEST_F(DownloadTest, EndOfACancelledChildLeavesTheNextChildsEntry) {
  writeFakeExtractor(
      "if mkdir \"$work/first\" 2>/dev/null; then\n"
      "  trap '' TERM\n"
      "  : > \"$work/ignoring\"\n"
      "  while [ ! -e \"$work/release\" ]; do sleep 0.05; done\n"
      "  exit 0\n"
      "fi\n"
      "exec sleep 60");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return files::exists(work / "ignoring"); }));
  downloader->cancel("t");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return recordedPids().size() == 2; }));
  files::writeInPlace(work / "release", "");
  auto errors = sink->waitFor("onDownloadError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].body, errorBody("t", "yt-dlp exited 0"));
  EXPECT_EQ(downloader->runningIds(), std::vector<std::string>{"t"}) << "the second child lost its entry";
  downloader->cancel("t");
  errors = sink->waitFor("onDownloadError", 2);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].body, errorBody("t", "yt-dlp exited 15"));
}

TEST_F(DownloadTest, StartCancelStartRacesLeaveNoStrayChild) {
  writeFakeExtractor("exec sleep 60");
  constexpr int kThreads = 4, kRounds = 50;  // 200 rounds in all
  std::barrier ready(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        downloader->start("race", "https://x", "T", "A", 1);
        downloader->cancel("race");
        downloader->start("race", "https://x", "T", "A", 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every thread's last call was a start, so the id runs, with exactly one child behind it: the
  // children that cancels stopped end, and none runs untracked beside the tracked one.
  EXPECT_EQ(downloader->runningIds(), std::vector<std::string>{"race"});
  const auto alive = [&] {
    auto pids = recordedPids();
    return std::count_if(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; });
  };
  EXPECT_TRUE(waitUntil([&] { return alive() == 1; }, std::chrono::seconds(20)))
      << alive() << " children run for one download";
  downloader->cancel("race");
  EXPECT_TRUE(downloader->runningIds().empty());
  // Every child ended: none sleeps on untracked, and each end was reported once.
  waitUntilNoDownloadRuns();
  auto ends = sink->events().size();
  EXPECT_GE(ends, 1u);
  EXPECT_GE(ends, recordedPids().size());
  for (const auto& event : sink->events()) EXPECT_EQ(event.body, errorBody("race", "yt-dlp exited 15"));
}

}  // namespace
}  // namespace nelm::test
