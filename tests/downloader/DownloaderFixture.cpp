/*
 * Runs a downloader attached to a recording sink, against a fake extractor: a shell script written
 * where the module looks for it, under data/Nelm/bin. The script's prelude writes the arguments of
 * each run, each ended by a NUL, to work/argv, appends its pid to work/pids, finds the -o argument
 * and sets $media to that template with ".%(ext)s" replaced by ".m4a". Tests append their own
 * shell body to the prelude. Teardown cancels every running id and then waits until every recorded
 * pid has ended, so no fake outlives its test.
 */
#include "tests/downloader/DownloaderFixture.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "Native/Downloader/TrackFiles.h"
#include "Platform/Files.h"

namespace nelm::test {

DownloaderFixture::DownloaderFixture() {
  downloader->attach("Downloader", sink);
  downloader->addListener();
}

DownloaderFixture::~DownloaderFixture() {
  // Cancels first, then waits: a child that is never cancelled could hold its id and its process
  // for a minute.
  for (const auto& id : downloader->runningIds()) downloader->cancel(id);
  waitUntilNoDownloadRuns();
}

void DownloaderFixture::waitUntilNoDownloadRuns() {
  // A cancelled child may still be ending; every recorded pid must be gone.
  EXPECT_TRUE(waitUntil(
      [&] {
        for (pid_t pid : recordedPids()) {
          // kill with signal 0 succeeds while the process exists; any pid still present keeps the
          // wait going, for up to 20 seconds.
          if (::kill(pid, 0) == 0) return false;
        }
        return true;
      },
      std::chrono::seconds(20)))
      << "a fake extractor outlived its download";
}

Value DownloaderFixture::listed() {
  return settle([&](auto resolve, auto reject) { downloader->list(resolve, reject); }).value;
}

std::vector<std::string> DownloaderFixture::unlistedMediaFiles() {
  std::set<std::string> shown;
  for (const auto& entry : listed()) shown.insert(entry.value("path", ""));
  std::vector<std::string> unlisted;
  for (const auto& name : files::listDirectory(downloads())) {
    // A media file of any id, in any container: the stem before its last dot is that id.
    auto dot = name.rfind('.');
    bool media = dot != std::string::npos && isMediaFileOf(name, std::string_view(name).substr(0, dot));
    if (media && !shown.contains(downloads() + "/" + name)) unlisted.push_back(name);
  }
  return unlisted;
}

void DownloaderFixture::writeFakeExtractor(const std::string& body) {
  files::createDirectories(data / "Nelm/bin");
  std::string prelude =
      "#!/bin/sh\n"
      "work='" + work.path() + "'\n"
      "printf '%s\\0' \"$@\" > \"$work/argv\"\n"
      "echo $$ >> \"$work/pids\"\n"
      "out=''; prev=''\n"
      "for a in \"$@\"; do if [ \"$prev\" = -o ]; then out=\"$a\"; fi; prev=\"$a\"; done\n"
      "media=\"${out%.%(ext)s}.m4a\"\n";
  writeExecutable(extractorPath(), prelude + body + "\n");
}

std::vector<std::string> DownloaderFixture::recordedArguments() const {
  std::vector<std::string> args;
  auto text = files::readFile(work / "argv").value_or("");
  size_t start = 0;
  // Each argument ends with its own NUL, so the last one is taken too; a missing file gives no
  // arguments.
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(text.substr(start, nul - start));
  }
  return args;
}

std::vector<pid_t> DownloaderFixture::recordedPids() const {
  std::vector<pid_t> pids;
  std::istringstream lines(files::readFile(work / "pids").value_or(""));
  // One pid per line, one line for each run; a missing file gives an empty list.
  for (pid_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace nelm::test
