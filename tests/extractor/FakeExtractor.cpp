/*
 * Installs a shell script at dataHome/Nelm/bin/yt-dlp and steers it through marker files in a
 * fixture folder beside it. The setters only write marker files, and the script checks for them
 * anew on every run, so a choice applies to the next run without rewriting the tool. Each run
 * first saves its arguments, NUL-separated, in a mktemp file under runs/. It then acts on the
 * markers in a fixed order: stdin, endless output, stderr flood, live counting, helper,
 * rendezvous, echo, stderr, hang, stdout, signal, exit status. The readers gather what runs left
 * in the per-run folders.
 */
#include "tests/extractor/FakeExtractor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

namespace {

// The fixture path is written into the script itself, so a script serves only the fixture it was
// made for. Hung and family records are written under a temporary name and then moved into their
// folder, so readers never see half a file. The rendezvous polls every 0.05 s and gives up after
// 600 tries with status 3. The signal is sent before the status is read, so a signal takes
// precedence.
std::string fakeScript(const std::string& fixture) {
  return "#!/bin/sh\n"
         "fixture='" + fixture + "'\n" +
         R"SH(run=$(mktemp "$fixture/runs/run.XXXXXX")
printf '%s\0' "$@" > "$run"
if [ -f "$fixture/stdin" ]; then cat > "$fixture/stdin-read/${run##*/}"; fi
if [ -f "$fixture/endless" ]; then exec yes '{"url":"u"}'; fi
if [ -f "$fixture/stderr-flood" ]; then
  bytes=$(cat "$fixture/stderr-flood")
  if [ "$bytes" = endless ]; then exec yes >&2; fi
  head -c "$bytes" /dev/zero >&2
fi
if [ -f "$fixture/count-live" ]; then
  : > "$fixture/live/${run##*/}"
  sleep 0.3
  ls "$fixture/live" | wc -l >> "$fixture/live-seen"
  rm -f "$fixture/live/${run##*/}"
fi
if [ -f "$fixture/with-helper" ]; then
  sleep 600 &
  echo "$$ $!" > "$fixture/family-${run##*/}"
  mv "$fixture/family-${run##*/}" "$fixture/families/"
  exec sleep 600
fi
if [ -f "$fixture/together" ]; then
  : > "$fixture/arrived/${run##*/}"
  tries=0
  while [ "$(ls "$fixture/arrived" | wc -l)" -lt "$(cat "$fixture/together")" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ]; then echo "runs never met" >&2; exit 3; fi
    sleep 0.05
  done
fi
if [ -f "$fixture/echo" ]; then
  for last; do :; done
  printf '{"url":"%s"}' "$last"
fi
if [ -f "$fixture/stderr" ]; then cat "$fixture/stderr" >&2; fi
if [ -f "$fixture/hang" ]; then
  for last; do :; done
  case "$last" in
    *"$(cat "$fixture/hang")"*)
      echo $$ > "$fixture/hung-${run##*/}"
      mv "$fixture/hung-${run##*/}" "$fixture/hung/"
      exec sleep 600;;
  esac
fi
if [ -f "$fixture/stdout" ]; then cat "$fixture/stdout"; fi
if [ -f "$fixture/signal" ]; then kill -s "$(cat "$fixture/signal")" $$; fi
if [ -f "$fixture/status" ]; then exit "$(cat "$fixture/status")"; fi
exit 0
)SH";
}

}  // namespace

FakeExtractor::FakeExtractor(const std::string& dataHome)
    : toolPath_(dataHome + "/Nelm/bin/yt-dlp"), fixture_(dataHome + "/fake-extractor") {
  files::createDirectories(dataHome + "/Nelm/bin");
  // Removing the fixture first clears any marker files and run records left by an earlier fake.
  files::removeAll(fixture_);  // a new fake forgets every earlier choice and run
  // The script creates none of these folders, and mktemp under runs/ fails without them.
  for (const char* folder : {"/runs", "/arrived", "/hung", "/stdin-read", "/live", "/families"})
    files::createDirectories(fixture_ + folder);
  writeExecutable(toolPath_, fakeScript(fixture_));
}

// ASSERT_TRUE here ends only this helper on failure, not the calling test.
void FakeExtractor::setFile(const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(files::writeInPlace(fixture_ + "/" + name, bytes));
}

void FakeExtractor::printOnStdout(const std::string& bytes) { setFile("stdout", bytes); }
void FakeExtractor::printOnStderr(const std::string& bytes) { setFile("stderr", bytes); }
void FakeExtractor::exitWith(int status) { setFile("status", std::to_string(status)); }
void FakeExtractor::killItselfWith(const std::string& signalName) { setFile("signal", signalName); }
// Empty files act as switches: the script tests only whether they exist.
void FakeExtractor::echoLastArgumentAsUrl() { setFile("echo", ""); }
void FakeExtractor::waitForRunsTogether(int count) { setFile("together", std::to_string(count)); }

void FakeExtractor::hangWhenLastArgumentHas(const std::string& text) { setFile("hang", text); }
void FakeExtractor::printWithoutEnd() { setFile("endless", ""); }
void FakeExtractor::readStandardInput() { setFile("stdin", ""); }

// A record that cannot be read yields pid 0. atoi stops at the trailing newline written by echo.
std::vector<pid_t> FakeExtractor::hungPids() const {
  std::vector<pid_t> pids;
  for (const auto& name : files::listDirectory(fixture_ + "/hung")) {
    pids.push_back(static_cast<pid_t>(std::atoi(files::readFile(fixture_ + "/hung/" + name).value_or("0").c_str())));
  }
  return pids;
}

void FakeExtractor::floodStandardError(std::size_t bytes) { setFile("stderr-flood", std::to_string(bytes)); }
void FakeExtractor::floodStandardErrorWithoutEnd() { setFile("stderr-flood", "endless"); }
void FakeExtractor::countLiveRuns() { setFile("count-live", ""); }
void FakeExtractor::hangWithAHelper() { setFile("with-helper", ""); }

// Each counting run waits 0.3 s and then appends how many runs are present in live/. Two
// overlapping runs would each append 2.
std::vector<int> FakeExtractor::liveRunsSeen() const {
  std::vector<int> seen;
  std::istringstream counts(files::readFile(fixture_ + "/live-seen").value_or(""));
  for (int count; counts >> count;) seen.push_back(count);
  return seen;
}

// Pairs the shell's pid with its background sleep's pid. Records that do not parse as two numbers
// are skipped.
std::vector<std::pair<pid_t, pid_t>> FakeExtractor::families() const {
  std::vector<std::pair<pid_t, pid_t>> all;
  for (const auto& name : files::listDirectory(fixture_ + "/families")) {
    std::istringstream pids(files::readFile(fixture_ + "/families/" + name).value_or(""));
    pid_t run = 0, helper = 0;
    if (pids >> run >> helper) all.emplace_back(run, helper);
  }
  return all;
}

std::string FakeExtractor::standardInputRead() const {
  std::string all;
  for (const auto& name : files::listDirectory(fixture_ + "/stdin-read")) {
    all += files::readFile(fixture_ + "/stdin-read/" + name).value_or("");
  }
  return all;
}

void FakeExtractor::makeUnlaunchable() {
  // Executable, but its interpreter does not exist: the launch fails with ENOENT.
  writeExecutable(toolPath_, "#!" + fixture_ + "/no-such-interpreter\n");
}

// Only the tool is removed; marker files and records stay in the fixture.
void FakeExtractor::uninstall() { files::remove(toolPath_); }

// Splits each record on NUL. A trailing NUL adds no empty argument, so "-j\0u\0" gives {"-j","u"},
// while "a\0\0b\0" keeps the empty middle argument.
std::vector<std::vector<std::string>> FakeExtractor::runs() const {
  std::vector<std::vector<std::string>> runs;
  for (const auto& name : files::listDirectory(fixture_ + "/runs")) {
    std::string bytes = files::readFile(fixture_ + "/runs/" + name).value_or("");
    std::vector<std::string> args;
    for (size_t start = 0; start < bytes.size();) {
      size_t end = bytes.find('\0', start);
      if (end == std::string::npos) end = bytes.size();
      args.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    runs.push_back(std::move(args));
  }
  return runs;
}

// Clears per-run records only. Marker files, live/ and live-seen remain.
void FakeExtractor::clearRuns() {
  for (const auto& folder : {"/runs/", "/arrived/", "/hung/", "/stdin-read/", "/families/"}) {
    for (const auto& name : files::listDirectory(fixture_ + folder)) files::remove(fixture_ + folder + name);
  }
}

// After a non-fatal failure, gives an empty argument list whenever the count is not one.
std::vector<std::string> FakeExtractor::onlyRun() const {
  auto all = runs();
  EXPECT_EQ(all.size(), 1u) << "expected exactly one run of the extractor";
  return all.size() == 1 ? all.front() : std::vector<std::string>{};
}

}  // namespace nelm::test
