#pragma once
// Helpers shared by the tests: temporary folders, the main context, polling, nelm-host.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"
#include "Platform/UniqueFd.h"

namespace nelm::test {

// A fresh folder below /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Makes this process's standard input a pipe that holds `bytes` (and then its end) for the life
// of the object, then restores the earlier one.
class ScopedStandardInput {
 public:
  explicit ScopedStandardInput(const std::string& bytes);
  ~ScopedStandardInput();
  ScopedStandardInput(const ScopedStandardInput&) = delete;
  ScopedStandardInput& operator=(const ScopedStandardInput&) = delete;
  // What is still unread in the pipe (reads it to its end).
  std::string rest() const;

 private:
  UniqueFd earlier_;
};

// Makes the calling thread the owner of the GLib default main context ("the main thread") for
// the life of the object.
class MainThreadScope {
 public:
  MainThreadScope();
  ~MainThreadScope();
  MainThreadScope(const MainThreadScope&) = delete;
  MainThreadScope& operator=(const MainThreadScope&) = delete;
};

// Runs the default main context until `done` holds or `timeout` passes; returns `done()`.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Polls `done` every few milliseconds without running the main context.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True when no process `pid` runs: there is none, or only its zombie (ended, not yet reaped by
// whoever became its parent).
bool processHasEnded(pid_t pid);

// Writes an executable shell script (for fake extractors and tools).
void writeExecutable(const std::string& path, const std::string& text);

// nelm-host as a child process with its stdin and stdout on pipes. Extra environment entries
// ("NAME=value") are added to the test's own environment, replacing its entry of that name.
class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> args = {}, std::vector<std::string> extraEnv = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(const std::string& line);
  void send(const Value& line);
  // The next output line as it came, without its line break, or nothing after `timeout`.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next output line parsed (Infinity/NaN accepted), or nothing after `timeout`.
  std::optional<Value> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until one satisfies `match`; the others are kept in `skipped()`.
  std::optional<Value> nextMatching(const std::function<bool(const Value&)>& match,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until the answer to call `id` (resolve, reject or done).
  std::optional<Value> answerTo(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::vector<Value>& skipped() const { return skipped_; }
  // Closes stdin and waits for the exit status (-1 on time-out, which kills it).
  int closeAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(40));
  pid_t pid() const { return pid_; }
  // Everything the host wrote to stderr so far.
  std::string stderrText();

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  UniqueFd in_, out_, err_;
  std::string buffer_;
  std::string errText_;
  std::vector<Value> skipped_;
};

// Parses one output line of nelm-host (which may hold Infinity, -Infinity and NaN).
Value parseHostLine(const std::string& line);

}  // namespace nelm::test
