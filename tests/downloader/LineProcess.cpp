/*
 * Starts a child process with posix_spawn, with its standard output on a pipe, and reads that
 * output one line per call with a 20-second budget per line. The child gets the parent's
 * environment plus any extra entries. Bytes read past a newline wait in a buffer for the next
 * call. Destruction sends SIGTERM and reaps the child.
 */
#include "tests/downloader/LineProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace nelm::test {

LineProcess::LineProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  int pipeFds[2];
  // Both ends are close-on-exec, so the child keeps only the end that is dup2'd onto its stdout.
  // The parent's write end is closed when the constructor returns, so a read sees end of file once
  // the child closes its stdout.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  out_.reset(pipeFds[0]);
  UniqueFd write(pipeFds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write.get(), STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
  // Extra entries go after the inherited ones, so a name that is already set ends up listed twice.
  for (const auto& entry : extraEnv) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // posix_spawn does no PATH search, so argv[0] must be a path. It reports failure through its
  // return value, not errno.
  int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

LineProcess::~LineProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Only an interrupted wait is retried. Any other failure gives up on reaping.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string LineProcess::readLine() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Lines already buffered are returned before any poll, so several lines that arrived in one
    // read come out one per call.
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fd{out_.get(), POLLIN, 0};
    // A poll that times out or is interrupted loops back, and the deadline check then ends the
    // wait.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
    // End of file or a read error gives the same empty text as a timeout. An unterminated tail
    // stays in buffer_.
    if (n <= 0) return {};
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace nelm::test
