#include "tests/extractor/FakeExtractor.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

namespace {

std::string fakeScript(const std::string& fixture) {
  return "#!/bin/sh\n"
         "fixture='" + fixture + "'\n" +
         R"SH(run=$(mktemp "$fixture/runs/run.XXXXXX")
printf '%s\0' "$@" > "$run"
if [ -f "$fixture/stdin" ]; then cat > "$fixture/stdin-read/${run##*/}"; fi
if [ -f "$fixture/endless" ]; then exec yes '{"url":"u"}'; fi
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
  files::removeAll(fixture_);  // a new fake forgets every earlier choice and run
  for (const char* folder : {"/runs", "/arrived", "/hung", "/stdin-read"}) files::createDirectories(fixture_ + folder);
  writeExecutable(toolPath_, fakeScript(fixture_));
}

void FakeExtractor::setFile(const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(files::writeInPlace(fixture_ + "/" + name, bytes));
}

void FakeExtractor::printOnStdout(const std::string& bytes) { setFile("stdout", bytes); }
void FakeExtractor::printOnStderr(const std::string& bytes) { setFile("stderr", bytes); }
void FakeExtractor::exitWith(int status) { setFile("status", std::to_string(status)); }
void FakeExtractor::killItselfWith(const std::string& signalName) { setFile("signal", signalName); }
void FakeExtractor::echoLastArgumentAsUrl() { setFile("echo", ""); }
void FakeExtractor::waitForRunsTogether(int count) { setFile("together", std::to_string(count)); }

void FakeExtractor::hangWhenLastArgumentHas(const std::string& text) { setFile("hang", text); }
void FakeExtractor::printWithoutEnd() { setFile("endless", ""); }
void FakeExtractor::readStandardInput() { setFile("stdin", ""); }

std::vector<pid_t> FakeExtractor::hungPids() const {
  std::vector<pid_t> pids;
  for (const auto& name : files::listDirectory(fixture_ + "/hung")) {
    pids.push_back(static_cast<pid_t>(std::atoi(files::readFile(fixture_ + "/hung/" + name).value_or("0").c_str())));
  }
  return pids;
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

void FakeExtractor::uninstall() { files::remove(toolPath_); }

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

void FakeExtractor::clearRuns() {
  for (const auto& folder : {"/runs/", "/arrived/", "/hung/", "/stdin-read/"}) {
    for (const auto& name : files::listDirectory(fixture_ + folder)) files::remove(fixture_ + folder + name);
  }
}

std::vector<std::string> FakeExtractor::onlyRun() const {
  auto all = runs();
  EXPECT_EQ(all.size(), 1u) << "expected exactly one run of the extractor";
  return all.size() == 1 ? all.front() : std::vector<std::string>{};
}

}  // namespace nelm::test
