// Hostile ids, keys and files in the data folder: texts holding NUL, FIFOs where records and
// stored values belong, records nested past any reasonable depth, and downloads whose extractor
// leaves a descendant holding its output.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "Platform/LoginItem.h"
#include "tests/downloader/DownloaderFixture.h"

namespace nelm::test {
namespace {

// std::string(1, '\0') is a one-character text; the literal "\0" would read as an empty C string.
// Appending it leaves a text that matches a real file's name up to the NUL.
const std::string kNul(1, '\0');

// Every entry below `root` by its relative path: a file's bytes, or "<folder>".
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // The error_code keeps a missing or unreadable folder from throwing, and the loop stops at the
  // first error. Equal snapshots show that nothing under the root was added, changed or removed.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string relative = std::filesystem::relative(it->path(), root).string();
    // A folder maps to a marker rather than being skipped, so a newly created empty folder also
    // counts as a change.
    entries[relative] = it->is_directory() ? "<folder>" : files::readFile(it->path().string()).value_or("<unreadable>");
  }
  return entries;
}

class HostileInputTest : public DownloaderFixture {
 protected:
  std::string appData() const { return data / "Nelm"; }
  // The std::function gives each case's lambda resolve and reject of fixed types before it goes
  // through settle.
  Answer call(const std::function<void(ResolveCallback, RejectCallback)>& method) { return settle(method); }
};

// The downloader stores a value under its key plus ".json" and a track under its id plus an
// extension. At C level the NUL would cut that suffix off and reach an existing file. Each case
// must resolve with its value, leave the data folder unchanged, start no extractor and raise only
// error events.
TEST_F(HostileInputTest, TextsHoldingNulNeverBecomePathsOrArguments) {
  struct Case {
    const char* what;
    bool emptyLibrary;  // the downloads folder holds nothing
    std::function<Answer()> run;
    Value answer;  // what the promise resolves with (null for `start`, which has none)
  };
  const Case cases[] = {
      {"setJSON over the updater's state file", false,
       [this] {
         return call([&](auto resolve, auto reject) {
           downloader->setJSON("extractor-state.json" + kNul, "{}", resolve, reject);
         });
       },
       false},  // a key that names no file is a write that failed
      {"setJSON over the updater's lock", false,
       [this] {
         return call(
             [&](auto resolve, auto reject) { downloader->setJSON("updater.lock" + kNul, "x", resolve, reject); });
       },
       false},  // a key that names no file is a write that failed
      {"getJSON of the updater's state file", false,
       [this] {
         return call(
             [&](auto resolve, auto reject) { downloader->getJSON("extractor-state.json" + kNul, resolve, reject); });
       },
       nullptr},
      {"pathFor a media file by its full name", false,
       [this] {
         return call([&](auto resolve, auto reject) { downloader->pathFor("x.m4a" + kNul, resolve, reject); });
       },
       nullptr},
      {"remove of a media file by its full name", false,
       [this] {
         return call([&](auto resolve, auto reject) { downloader->remove("x.m4a" + kNul, resolve, reject); });
       },
       true},
      {"remove of a record by its full name", false,
       [this] {
         return call([&](auto resolve, auto reject) { downloader->remove("x.json" + kNul, resolve, reject); });
       },
       true},
      {"remove of the empty downloads folder", true,
       [this] {
         return call([&](auto resolve, auto reject) { downloader->remove(kNul, resolve, reject); });
       },
       true},
      {"start writing onto another download", false,
       [this] {
         // start has no promise, so this case waits for its error event and then builds a resolved
         // Answer with null, letting the shared checks run unchanged.
         downloader->start("x" + kNul, "https://x", "T", "A", 1);
         sink->waitFor("onDownloadError");
         return Answer{true, nullptr, {}, {}, {}};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from the same folder, so one case's leftovers cannot leak into the next
    // snapshot. Clearing the app folder also deletes the fake extractor, so it is written again.
    files::removeAll(appData());
    // If the extractor ever started, it would record its pid and write a media file, and both the
    // pid check and the snapshot would catch it.
    writeFakeExtractor("printf audio > \"$media\"; printf 'NELM|5|5\\n'");
    files::createDirectories(downloads());
    // These are the files that a truncated key or id would reach: the updater's state, its lock
    // and a stored value.
    files::writeInPlace(appData() + "/extractor-state.json", "{\"highest_serial\":7}");
    files::writeInPlace(appData() + "/updater.lock", "");
    files::writeInPlace(appData() + "/settings.json", "\"kept\"");
    // With no media file and no record, a lone NUL id, cut short, would name the downloads folder
    // itself, and removing that folder would show in the snapshot.
    if (!c.emptyLibrary) {
      files::writeInPlace(downloads() + "/x.m4a", "audio of x");
      files::writeInPlace(downloads() + "/x.json", "{\"id\":\"x\"}");
    }
    const auto before = snapshot(data.path());
    // The recorder keeps events across rounds, so only events after this mark belong to this case.
    const size_t eventsBefore = sink->events().size();

    Answer answer = c.run();
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, c.answer);
    EXPECT_EQ(snapshot(data.path()), before);
    EXPECT_TRUE(recordedPids().empty()) << "the extractor was started";
    for (size_t i = eventsBefore; i < sink->events().size(); ++i) {
      EXPECT_EQ(sink->events()[i].name, "onDownloadError");
    }
  }
}

// Opens `fifo` for writing without waiting and closes it again, so that a reader blocked on
// opening it (the fault under test) sees an empty file and returns.
void releaseReaders(const std::string& fifo) {
  // With O_NONBLOCK, opening a FIFO for writing fails at once if no reader has it open. If a
  // reader is blocked in its open, this open succeeds, and the close hands that reader end of
  // file.
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Each case puts a FIFO where a file is read and runs the read on a thread, so a read that blocks
// is detected rather than hanging the test. The expected value is what a missing or damaged file
// gives.
TEST_F(HostileInputTest, FifosWhereFilesAreReadCountAsMissingOrDamaged) {
  struct Case {
    const char* what;
    std::string fifo;
    std::function<Value()> read;
    Value expected;
  };
  const Case cases[] = {
      {"a record in the downloads folder", downloads() + "/f.json",
       [this] {
         return call([&](auto resolve, auto reject) { downloader->list(resolve, reject); }).value;
       },
       Value::array()},
      {"a stored value", appData() + "/fifo.json",
       [this] {
         return call([&](auto resolve, auto reject) { downloader->getJSON("fifo", resolve, reject); }).value;
       },
       nullptr},
      {"the updater's state file", appData() + "/extractor-state.json",
       [] { return Value(ExtractorUpdater::loadState().highestSerial); }, 0},
      {"the login item's entry", LoginItem::mainApp().entryPath(),
       [this] {
         return call([&](auto resolve, auto reject) { downloader->isLoginItemEnabled(resolve, reject); }).value;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files::createDirectories(downloads());
    // The media file means that a readable f.json would be listed, so the empty array shows that
    // the FIFO record was skipped.
    files::writeInPlace(downloads() + "/f.m4a", "audio");
    const std::string& fifo = c.fifo;
    // The login item's entry lies under the config folder, which may not exist yet.
    files::createDirectories(files::folderOf(fifo));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    std::atomic<bool> returned{false};
    Value value;
    std::thread reader([&] {
      value = c.read();
      returned = true;
    });
    // After the wait, the loop keeps releasing readers until the thread returns. A reader may
    // reach its open only after an earlier release, so one release might not be enough, and the
    // test still ends if the read blocks.
    const bool inTime = waitUntil([&] { return returned.load(); }, std::chrono::seconds(20));
    while (!returned) releaseReaders(fifo);
    reader.join();
    EXPECT_TRUE(inTime) << "the read waited for a writer";
    EXPECT_EQ(value, c.expected);
    // The FIFO is removed so that the next case's mkfifo does not fail on an existing path.
    files::remove(fifo);
  }
}

// A FIFO already sits where the finished download writes its record. The done event must still
// arrive, and its path is the fake's m4a file.
TEST_F(HostileInputTest, RecordWrittenOverAFifoIsSkippedWithoutWaiting) {
  writeFakeExtractor("printf audio > \"$media\"");
  files::createDirectories(downloads());
  ASSERT_EQ(::mkfifo((downloads() + "/t.json").c_str(), 0644), 0);
  downloader->start("t", "https://x", "T", "A", 1);
  auto done = sink->waitFor("onDownloadDone");
  // This frees anything still blocked opening the FIFO, so the downloader is not held up at
  // teardown.
  releaseReaders(downloads() + "/t.json");
  ASSERT_EQ(done.size(), 1u) << "the end of the download waited on the FIFO";
  EXPECT_EQ(done[0].body, (Value{{"id", "t"}, {"path", downloads() + "/t.m4a"}}));
}

TEST_F(HostileInputTest, EndOfADownloadArrivesWithTheChildThoughADescendantHoldsItsOutput) {
  // The extractor hands its output on to a helper (as yt-dlp does with ffmpeg) and is cancelled.
  writeFakeExtractor("sleep 60 & echo $! > \"$work/descendant\"\nprintf 'NELM|1|4\\n'\nexec sleep 60");
  downloader->start("t", "https://x", "T", "A", 1);
  ASSERT_EQ(sink->waitFor("onDownloadProgress").size(), 1u);
  downloader->cancel("t");
  auto errors = sink->waitFor("onDownloadError", 1, std::chrono::seconds(30));
  // The descendant is killed before the assertion, so a failing assertion cannot leave the
  // 60-second sleep behind. std::stoi stops at echo's trailing newline.
  if (auto pid = files::readFile(work / "descendant")) ::kill(std::stoi(*pid), SIGKILL);
  ASSERT_EQ(errors.size(), 1u) << "the end waited for the descendant";
  // The message's exit status is taken as the code gives it.
  EXPECT_EQ(errors[0].body, (Value{{"id", "t"}, {"message", "yt-dlp exited 15"}}));
  auto events = sink->events();
  // There must be exactly two events: the progress line, then the error.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "onDownloadProgress") << "progress read before the end comes first";
}

// The real host process parses the records, so a crash while parsing shows up as a missing answer
// or a nonzero exit rather than ending the test binary.
TEST(DownloaderHost, ARecordNestedPastTheBoundIsSkippedAndTheHostLives) {
  TempDir data;
  ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  const std::string downloads = data / "Nelm/Downloads";
  files::createDirectories(downloads);
  struct Record {
    std::string id;
    std::size_t depth;  // nesting of the "extra" value
    bool listed;
  };
  const Record records[] = {{"deep", 100000, false}, {"bounded", 500, true}, {"plain", 0, true}};
  for (const auto& r : records) {
    // Depth d gives d opening and d closing brackets, for example 2 gives "[[]]". Depth 0 gives a
    // plain number instead.
    std::string nested = std::string(r.depth, '[') + std::string(r.depth, ']');
    if (r.depth == 0) nested = "1";
    files::writeInPlace(downloads + "/" + r.id + ".m4a", "audio");
    files::writeInPlace(downloads + "/" + r.id + ".json", "{\"id\":\"" + r.id + "\",\"extra\":" + nested + "}");
  }
  HostProcess host;
  host.send(std::string(R"({"id":1,"module":"Downloader","method":"list","args":[]})"));
  auto answer = host.answerTo(1, std::chrono::seconds(30));
  ASSERT_TRUE(answer) << "no answer: " << host.stderrText();
  std::vector<std::string> listed;
  // An entry without an id shows as "?", which fails the comparison.
  for (const auto& entry : (*answer)["resolve"]) listed.push_back(entry.value("id", "?"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"bounded", "plain"}));
  // Exit status 0 shows that the host survived the deep record and closed cleanly.
  EXPECT_EQ(host.closeAndWait(), 0);
}

}  // namespace
}  // namespace nelm::test
