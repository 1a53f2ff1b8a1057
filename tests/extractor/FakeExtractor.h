#pragma once
// A fake yt-dlp for the extractor tests: a shell script installed as the managed extractor
// ($XDG_DATA_HOME/Nelm/bin/yt-dlp). Every run records its argument list in a file of its own;
// what it prints, how it ends and whether runs wait for one another is chosen through files in
// a folder beside the data folder, so one fake serves in-process tests and nelm-host alike.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace nelm::test {

class FakeExtractor {
 public:
  // Installs the fake for the data home `dataHome` (the value of XDG_DATA_HOME), replacing an
  // earlier one with its choices and runs.
  explicit FakeExtractor(const std::string& dataHome);

  void printOnStdout(const std::string& bytes);
  void printOnStderr(const std::string& bytes);
  void exitWith(int status);
  // The run ends by this signal (a name such as "KILL") after printing.
  void killItselfWith(const std::string& signalName);
  // Each run prints {"url":"<its last argument>"} before anything else.
  void echoLastArgumentAsUrl();
  // Each run waits until `count` runs have started (up to 30 s; then it fails with status 3).
  void waitForRunsTogether(int count);
  // A run whose last argument contains `text` (every run, for the empty text) records its pid
  // and then waits for 10 minutes, printing nothing.
  void hangWhenLastArgumentHas(const std::string& text);
  // Each run prints {"url":"u"} lines without end.
  void printWithoutEnd();
  // Each run writes `bytes` zero bytes to standard error before anything else it does.
  void floodStandardError(std::size_t bytes);
  // Each run writes to standard error without end.
  void floodStandardErrorWithoutEnd();
  // Each run marks itself live, waits 0.3 s, records how many runs are live then, and unmarks
  // itself; liveRunsSeen() gives the records.
  void countLiveRuns();
  std::vector<int> liveRunsSeen() const;
  // Each run starts a helper process (a long sleep), records both pids and then waits for
  // 10 minutes, printing nothing; families() gives each run's pid and its helper's.
  void hangWithAHelper();
  std::vector<std::pair<pid_t, pid_t>> families() const;
  // Each run first reads its standard input to the end and keeps what it read.
  void readStandardInput();
  // The pids of the runs that hang now (order not kept).
  std::vector<pid_t> hungPids() const;
  // What the runs read from their standard input, all together.
  std::string standardInputRead() const;
  // The managed extractor exists and is executable but cannot be launched.
  void makeUnlaunchable();
  // No managed extractor at all.
  void uninstall();

  // The argument lists of the runs so far (order not kept), and forgetting them.
  std::vector<std::vector<std::string>> runs() const;
  void clearRuns();
  // The arguments of the one run so far; fails the test and gives nothing when there were more.
  std::vector<std::string> onlyRun() const;

 private:
  void setFile(const std::string& name, const std::string& bytes);
  std::string toolPath_;
  std::string fixture_;
};

}  // namespace nelm::test
