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

// Builds the exact body an onDownloadError event must carry, so tests compare whole bodies with
// ==, not single fields.
Value errorBody(const std::string& id, const std::string& message) { return {{"id", id}, {"message", message}}; }

// The fake ends at once with status 3: only the argument list it recorded matters here, and the
// error shows how a status becomes the message.
TEST_F(DownloadTest, PassesTheExactArgumentsWithTheAddressAfterTheEndOfOptions) {
  writeFakeExtractor("exit 3");
  // The address looks like an option; it must reach the extractor as the last argument, after the
  // "--" that ends options, so it is never read as a flag.
  downloader->start("abc", "--exec=rm -rf ~", "Title", "Artist", 61);
  ASSERT_EQ(sink->waitFor("onDownloadError").size(), 1u);
  // The -o template is the downloads directory plus the id, with "%(ext)s" left for the extractor
  // to fill; the progress template prints the NELM|downloaded|total lines that the progress reader
  // parses.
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
  // Exit status 3 becomes the message "yt-dlp exited 3".
  EXPECT_EQ(sink->events()[0].body, errorBody("abc", "yt-dlp exited 3"));
}

// Answers that `start` gives on the calling thread, without any child.
TEST_F(DownloadTest, AnswersWithoutAChild) {
  // A media file for "present" in the webm container, and one named for the stem "elsewhere".
  files::createDirectories(downloads());
  files::writeInPlace(downloads() + "/present.webm", "audio");
  files::writeInPlace(downloads() + "/elsewhere.m4a", "audio");

  // No extractor: even a track that is present gets the error.
  downloader->start("present", "https://x", "T", "A", 1);
  // Every count in this test is checked with no wait: each answer is sent before start returns.
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].body, errorBody("present", "yt-dlp not found"));

  // From here an extractor exists, so the id check and the file lookup decide the answer.
  writeFakeExtractor("exit 0");
  // The id holds a slash and is refused, although a file for the stem "elsewhere" exists.
  downloader->start("../elsewhere", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(sink->events()[1].name, "onDownloadError");
  EXPECT_EQ(sink->events()[1].body, errorBody("../elsewhere", "Invalid video id: it must not contain \"/\""));

  // present.webm already exists, so start reports it as done with that path, without a child.
  downloader->start("present", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->events().size(), 3u);
  EXPECT_EQ(sink->events()[2].name, "onDownloadDone");
  EXPECT_EQ(sink->events()[2].body, (Value{{"id", "present"}, {"path", downloads() + "/present.webm"}}));

  // The prelude appends the pid of every run to work/pids, so an empty list means no child ran.
  EXPECT_TRUE(recordedPids().empty()) << "no answer above may start the extractor";
  EXPECT_TRUE(files::exists(downloads() + "/present.json")) << "the media file found has its record now";
  EXPECT_TRUE(downloader->runningIds().empty());
}

TEST_F(DownloadTest, FinishedDownloadWritesTheRecordFromStartsArguments) {
  // Two progress lines with an ordinary line between them; then the media file at $media, which
  // the prelude derives as downloads()/vid-1.m4a.
  writeFakeExtractor(
      "printf 'NELM|1048576|4194304\\n[download] other output\\nNELM|4194304|4194304\\n'\n"
      "printf 'audio' > \"$media\"\nexit 0");
  // Quotes in the title check that the record escapes them.
  downloader->start("vid-1", "https://example.test/a/b", "Song \"one\"", "Band", 212.5);
  auto done = sink->waitFor("onDownloadDone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].body, (Value{{"id", "vid-1"}, {"path", downloads() + "/vid-1.m4a"}}));

  auto progress = sink->named("onDownloadProgress");
  // The "[download]" line is not a progress line, so two events: 1048576 / 4194304 gives 0.25, and
  // 4194304 / 4194304 gives 1.0.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].body, (Value{{"id", "vid-1"}, {"downloaded", 1048576.0}, {"total", 4194304.0},
                                     {"percent", 0.25}}));
  EXPECT_EQ(progress[1].body->at("percent"), 1.0);

  auto text = files::readFile(downloads() + "/vid-1.json");
  ASSERT_TRUE(text);
  // Equal to its own parse-and-dump only if it was written in the compact dump form.
  EXPECT_EQ(*text, Value::parse(*text).dump()) << "compact";
  // The record holds start's arguments as given: id, title, artist, duration and address.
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
      {"for e in mp3 ogg aac wav; do printf x > \"${out%.%(ext)s}.$e\"; done; exit 0", "yt-dlp exited 0"},
      // a record of an earlier download keeps no media file that the lookup never finds
      {"printf '{}' > \"${out%.%(ext)s}.json\"; printf x > \"${out%.%(ext)s}.mp3\"; exit 0", "yt-dlp exited 0"},
      {"printf x > \"$media\"; kill -9 $$", "yt-dlp exited 9"},                    // a signal ended it
      {"printf x > \"$media\"; exit 1", "yt-dlp exited 1"},                        // failed after the file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts from an empty downloads directory, so files from an earlier case cannot
    // count.
    files::removeAll(downloads());
    writeFakeExtractor(c.body);
    size_t before = sink->events().size();
    downloader->start("t", "https://x", "T", "A", 1);
    // Waits for exactly one new event, with a longer limit for the cases that start a child.
    ASSERT_TRUE(waitUntil([&] { return sink->events().size() == before + 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(sink->events().back().body, errorBody("t", c.message));
    // The case that writes t.json itself is left out of the check that no record was written.
    if (c.body.find("json") == std::string::npos) {
      EXPECT_FALSE(files::exists(downloads() + "/t.json"));
    }
    // Any media file left in the directory must be one that list reports.
    EXPECT_EQ(unlistedMediaFiles(), std::vector<std::string>{}) << "a failed download leaves no media file";
  }
}

TEST_F(DownloadTest, LaunchFailureReportsTheSystemsDescriptionAndFreesTheId) {
  files::createDirectories(data / "Nelm/bin");
  // The interpreter does not exist, so launching fails with ENOENT and its system text becomes the
  // message.
  writeExecutable(extractorPath(), "#!/nonexistent/interpreter\n");
  downloader->start("t", "https://x", "T", "A", 1);
  // The failure is reported before start returns; no wait is needed.
  ASSERT_EQ(sink->events().size(), 1u) << "sent from the calling thread";
  EXPECT_EQ(sink->events()[0].body, errorBody("t", "No such file or directory"));
  EXPECT_TRUE(downloader->runningIds().empty());
}

TEST_F(DownloadTest, CancelledDownloadEndsWithSignal15AndFreesItsIdThen) {
  // exec makes the sleep the recorded pid itself, so SIGTERM reaches it directly and the end reads
  // "exited 15", the number of SIGTERM.
  writeFakeExtractor("exec sleep 60");
  downloader->cancel("nothing-runs");  // no entry: nothing happens
  downloader->start("t", "https://x", "T", "A", 1);
  downloader->start("t", "https://x", "T", "A", 1);  // running: sends nothing, starts nothing
  ASSERT_EQ(downloader->runningIds(), std::vector<std::string>{"t"});
  // Waits until the script has recorded its pid, so the cancel reaches a child that has really
  // started.
  ASSERT_TRUE(waitUntil([&] { return recordedPids().size() == 1; }));
  downloader->cancel("t");
  auto errors = sink->waitFor("onDownloadError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].body, errorBody("t", "yt-dlp exited 15"));
  EXPECT_TRUE(downloader->runningIds().empty()) << "the id is free by the time its end is reported";
  // One event only: neither the cancel of an unknown id nor the second start sent anything.
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(recordedPids().size(), 1u);
}

TEST_F(DownloadTest, DetachedModuleSendsNothingYetKeepsTheTrackListed) {
  // The fake waits for the go file, made after detach, so its progress and end all come after the
  // module was detached.
  writeFakeExtractor("while [ ! -e \"$work/go\" ]; do sleep 0.05; done\nprintf 'NELM|1|2\\n'; printf x > \"$media\"");
  downloader->start("t", "https://x", "T", "A", 1);
  downloader->detach();
  files::writeInPlace(work / "go", "");
  ASSERT_TRUE(waitUntil([&] { return downloader->runningIds().empty(); }, std::chrono::seconds(20)));
  // The download still completes: media file and record are written and list shows them, but no
  // event is sent.
  EXPECT_TRUE(files::exists(downloads() + "/t.m4a"));
  EXPECT_TRUE(files::exists(downloads() + "/t.json"));
  EXPECT_TRUE(unlistedMediaFiles().empty());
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
  // The first line arrives as "NELM|104", then "8576|4194304": together one line, 1048576 of
  // 4194304, or 0.25. The second line has NA as its total.
  writeFakeExtractor("printf 'NELM|104'; sleep 0.3; printf '8576|4194304\\nNELM|52000|NA\\n'; exit 1");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->waitFor("onDownloadError").size(), 1u);
  auto progress = sink->named("onDownloadProgress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].body, (Value{{"id", "t"}, {"downloaded", 1048576.0}, {"total", 4194304.0}, {"percent", 0.25}}));
  // With an NA total the line still gives an event; its percent is a whole-number value, not a
  // fraction.
  EXPECT_TRUE(progress[1].body->at("percent").is_number_integer());
}

TEST_F(DownloadTest, OverlappingStartsForOneIdStartOneChild) {
  writeFakeExtractor("exec sleep 60");
  constexpr int kThreads = 8;
  // The barrier releases all eight threads together, so their starts for one id overlap.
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
  // Gives a second child, if one was launched, time to record its pid before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(recordedPids().size(), 1u);
  downloader->cancel("same");
  EXPECT_EQ(sink->waitFor("onDownloadError").size(), 1u);
}

// The child ignores SIGTERM and ends only when told: until then its id stays taken, so a new start
// neither runs a second child beside it nor reports a second end.
TEST_F(DownloadTest, CancelledChildKeepsItsIdUntilItHasEnded) {
  writeFakeExtractor(
      "trap '' TERM\n"
      ": > \"$work/ignoring\"\n"
      "while [ ! -e \"$work/release\" ]; do sleep 0.05; done\n"
      "printf audio > \"$media\"");
  // A ten-minute grace means the child can only end by being released.
  downloader->setCancelGrace(std::chrono::minutes(10));  // the child is not killed while the test runs
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return files::exists(work / "ignoring"); }));
  downloader->cancel("t");
  EXPECT_EQ(downloader->runningIds(), std::vector<std::string>{"t"});
  // While the cancelled child runs, this start sends nothing and launches nothing.
  downloader->start("t", "https://x", "T", "A", 1);
  EXPECT_TRUE(sink->events().empty());

  files::writeInPlace(work / "release", "");
  ASSERT_EQ(sink->waitFor("onDownloadDone").size(), 1u) << "a cancelled child that finishes ends as any finished one";
  waitUntilNoDownloadRuns();
  EXPECT_TRUE(files::exists(downloads() + "/t.json"));
  EXPECT_TRUE(unlistedMediaFiles().empty());
  EXPECT_EQ(recordedPids().size(), 1u) << "a second child ran beside the cancelled one";
  EXPECT_EQ(sink->events().size(), 1u) << "one download, one end";
  EXPECT_TRUE(downloader->runningIds().empty());
}

// The child ignores SIGTERM and would run for good: once the grace has passed it is killed, its
// end is reported as any cancelled end, and its id is free for a new child.
TEST_F(DownloadTest, CancelledChildThatIgnoresSigtermIsKilledAfterTheGrace) {
  writeFakeExtractor(
      "trap '' TERM\n"
      "printf 1 > \"$media.part\"\n"
      ": > \"$work/ignoring\"\n"
      "while :; do printf 'NELM|1|2\\n'; sleep 0.05; done");
  downloader->setCancelGrace(std::chrono::milliseconds(300));
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return files::exists(work / "ignoring"); }));
  ASSERT_EQ(recordedPids().size(), 1u);
  const pid_t first = recordedPids()[0];
  downloader->cancel("t");

  auto errors = sink->waitFor("onDownloadError", 1, std::chrono::seconds(30));
  ASSERT_EQ(errors.size(), 1u) << "the cancelled child was never ended";
  EXPECT_EQ(errors[0].body, errorBody("t", "yt-dlp exited 9"));
  // kill with signal 0 fails once the process no longer exists.
  EXPECT_NE(::kill(first, 0), 0) << "the cancelled child still runs";
  EXPECT_TRUE(downloader->runningIds().empty());
  EXPECT_FALSE(files::exists(downloads() + "/t.m4a.part")) << "the cancelled download's partial file stays";

  // Removes the marker so that only the new child can make it again.
  files::removeAll(work / "ignoring");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return files::exists(work / "ignoring"); })) << "the id stayed taken";
  ASSERT_EQ(recordedPids().size(), 2u);
  EXPECT_NE(recordedPids()[1], first);
  EXPECT_EQ(downloader->runningIds(), std::vector<std::string>{"t"});
}

TEST_F(DownloadTest, CancelDeletesTheDownloadsPartialFilesOnly) {
  writeFakeExtractor(
      "stem=\"${out%.%(ext)s}\"\n"
      "printf 40000 > \"$stem.m4a.part\"; printf 1 > \"$stem.m4a.part-Frag1\"; printf '{}' > \"$stem.m4a.ytdl\"\n"
      ": > \"$work/ready\"\n"
      "exec sleep 60");
  files::createDirectories(downloads());
  // Names that only look like t's partial files: another stem ("t.b"), another id, and a backup of
  // t's record; all of them must stay.
  const std::vector<std::string> others = {"t.b.m4a.part", "other.webm.part", "t.json.bak"};
  for (const auto& name : others) files::writeInPlace(downloads() + "/" + name, "x");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_TRUE(waitUntil([&] { return files::exists(work / "ready"); }));
  downloader->cancel("t");
  ASSERT_EQ(sink->waitFor("onDownloadError").size(), 1u);
  auto left = files::listDirectory(downloads());
  std::sort(left.begin(), left.end());
  auto expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST_F(DownloadTest, StartCancelStartRacesLeaveNoStrayChild) {
  writeFakeExtractor("exec sleep 60");
  // 4 threads × 50 rounds of start, cancel, start, all on one id.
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
  // A start while the id's child (cancelled or not) has not ended does nothing, so at most one
  // child runs for the id, and it is the tracked one.
  const auto alive = [&] {
    // Counts recorded pids that still exist: kill with signal 0 succeeds only for a live process.
    auto pids = recordedPids();
    return std::count_if(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; });
  };
  EXPECT_LE(alive(), 1) << "children run for one download";
  EXPECT_LE(downloader->runningIds().size(), 1u);
  downloader->cancel("race");
  // Every child ended: none sleeps on untracked, and each end was reported once.
  waitUntilNoDownloadRuns();
  EXPECT_TRUE(waitUntil([&] { return downloader->runningIds().empty(); }));
  // A child cancelled before its script ran records no pid, so ends may outnumber pids.
  ASSERT_TRUE(sink->waitFor([&](const auto& events) { return events.size() >= recordedPids().size(); }));
  // Every end is a cancelled one: no child finished, and no other status appeared.
  for (const auto& event : sink->events()) EXPECT_EQ(event.body, errorBody("race", "yt-dlp exited 15"));
}

}  // namespace
}  // namespace nelm::test
