/*
 * Gathers the tests' process-level tools: scoped temporary folders, environment variables and
 * standard input, ownership of the GLib main context, polling, and a nelm-host child driven over
 * pipes. HostProcess writes lines to the child's stdin and pulls its stdout into buffer_, from
 * which nextLine cuts whole lines; next, nextMatching and answerTo build on it in that order.
 * Lines are parsed by parseHostLine, which hides Infinity and NaN from the JSON parser as marker
 * strings and turns them back into numbers afterwards.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nelm::test {

TempDir::TempDir() {
  char pattern[] = "/tmp/nelm-test-XXXXXX";
  // mkdtemp fills in the XXXXXX of the pattern in place; without a folder the tests cannot run, so
  // the program aborts.
  char* made = ::mkdtemp(pattern);
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // Errors from the walk and from the removal land in ec and are ignored; each entry gets its mode
  // changed before increment descends into it, so a locked folder can still be walked.
  std::error_code ec;
  // Make read-only leftovers removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Taken before the change, so the destructor can put back the old text, or unset the name when
  // there was none.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedStandardInput::ScopedStandardInput(const std::string& bytes) : earlier_(::dup(STDIN_FILENO)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  // The bytes are written before anything reads, so they must fit the pipe's buffer (65536 bytes
  // by default on Linux). writeEnd closes when the constructor ends, so a reader meets end of file
  // right after the bytes.
  if (bytes.size() > 65536 || ::write(writeEnd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("the bytes do not fit the pipe");
  }
  ::dup2(readEnd.get(), STDIN_FILENO);
}

ScopedStandardInput::~ScopedStandardInput() { ::dup2(earlier_.get(), STDIN_FILENO); }

std::string ScopedStandardInput::rest() const {
  std::string bytes;
  char buffer[4096];
  // Reads until end of file or an error; with the write end already closed, this does not block.
  for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

MainThreadScope::MainThreadScope() { g_main_context_acquire(g_main_context_default()); }
MainThreadScope::~MainThreadScope() { g_main_context_release(g_main_context_default()); }

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Checked once more at the deadline, so a condition met by the last iteration still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // FALSE makes the iteration non-blocking; when nothing was dispatched, the loop sleeps 2 ms
    // instead of spinning.
    if (!g_main_context_iteration(g_main_context_default(), FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void writeExecutable(const std::string& path, const std::string& text) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
  }
  ::chmod(path.c_str(), 0755);
}

namespace {

// Turns the JavaScript literals Infinity, -Infinity and NaN (outside strings) into marker texts.
std::string markNonFinite(const std::string& line) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inString) {
      out += c;
      // An escaped character is copied along with its backslash, so \" inside a string does not
      // end it.
      if (c == '\\' && i + 1 < line.size()) {
        out += line[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      out += c;
    } else if (line.compare(i, 9, "-Infinity") == 0) {
      out += "\"\\u0000-inf\"";
      i += 8;
    } else if (line.compare(i, 8, "Infinity") == 0) {
      out += "\"\\u0000inf\"";
      i += 7;
    } else if (line.compare(i, 3, "NaN") == 0) {
      out += "\"\\u0000nan\"";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void restoreNonFinite(Value& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == std::string("\0-inf", 5)) value = -std::numeric_limits<double>::infinity();
    else if (text == std::string("\0inf", 4)) value = std::numeric_limits<double>::infinity();
    else if (text == std::string("\0nan", 4)) value = std::numeric_limits<double>::quiet_NaN();
  } else if (value.is_structured()) {
    // Arrays and objects are walked recursively, so markers nested at any depth are restored.
    for (auto& element : value) restoreNonFinite(element);
  }
}

}  // namespace

Value parseHostLine(const std::string& line) {
  Value value = Value::parse(markNonFinite(line), nullptr, false);
  restoreNonFinite(value);
  return value;
}

bool processHasEnded(pid_t pid) {
  // Read with plain calls: a process that goes while its file is read fails the read (ESRCH).
  UniqueFd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat) return true;
  char buffer[1024];
  const ssize_t n = ::read(stat.get(), buffer, sizeof buffer);
  if (n <= 0) return true;
  const std::string text(buffer, static_cast<std::size_t>(n));
  // The command name in parentheses may itself hold ')' or spaces, so the last ')' is used; the
  // state letter comes two places later, as in "1234 (sh) Z", where ')' is at 8 and 'Z' is at 10.
  const auto nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= text.size()) return true;
  return text[nameEnd + 2] == 'Z';
}

HostProcess::HostProcess(std::vector<std::string> args, std::vector<std::string> extraEnv) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps every pipe end out of the child except the three that dup2 places on
  // descriptors 0, 1 and 2.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::string path = NELM_HOST_PATH;
  std::vector<char*> argv{path.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // An extra entry replaces the test's own entry of that name: getenv finds the first one.
  for (auto& extra : extraEnv) {
    // The prefix keeps the equals sign, so "HOME=/x" removes "HOME=..." but not "HOMEDIR=...".
    std::string prefix = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    env.push_back(extra);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // Only the parent's ends are kept; since the child's ends were closed above, stdout and stderr
  // reach end of file once the child exits.
  in_.reset(inPipe[1]);
  out_.reset(outPipe[0]);
  err_.reset(errPipe[0]);
  ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);
}

HostProcess::~HostProcess() {
  // pid_ is -1 once closeAndWait has reaped the child, so the kill and the wait here happen only
  // while it may still run.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void HostProcess::send(const std::string& line) {
  std::string withBreak = line + "\n";
  [[maybe_unused]] auto n = ::write(in_.get(), withBreak.data(), withBreak.size());
}

void HostProcess::send(const Value& line) { send(line.dump()); }

bool HostProcess::readMore(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    // Stderr is polled only while it is open; a poll that expires loops back to the deadline
    // check, which then returns false.
    if (::poll(fds, err_ ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    // Stderr is drained as it arrives, so the host never blocks on a full stderr pipe; when stderr
    // ends, err_ is closed.
    if (err_ && fds[1].revents) {
      ssize_t n = ::read(err_.get(), chunk, sizeof chunk);
      if (n > 0) errText_.append(chunk, static_cast<size_t>(n));
      if (n == 0) err_.reset();
    }
    if (fds[0].revents) {
      ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      // End of file or an error on stdout means no more lines will come.
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }
}

std::optional<std::string> HostProcess::nextLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // searched starts each new search where the last one ended, so bytes already seen are not
  // scanned again.
  for (size_t searched = 0;;) {
    auto newline = buffer_.find('\n', searched);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    searched = buffer_.size();
    if (!readMore(deadline)) return std::nullopt;
  }
}

std::optional<Value> HostProcess::next(std::chrono::milliseconds timeout) {
  auto line = nextLine(timeout);
  if (!line) return std::nullopt;
  return parseHostLine(*line);
}

std::optional<Value> HostProcess::nextMatching(const std::function<bool(const Value&)>& match,
                                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Time left is clamped at zero; lines already in buffer_ are still returned then, because
    // nextLine looks there before it waits.
    auto line = next(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    if (match(*line)) return line;
    skipped_.push_back(*line);
  }
}

std::optional<Value> HostProcess::answerTo(std::uint64_t id, std::chrono::milliseconds timeout) {
  return nextMatching([id](const Value& line) { return line.contains("id") && line["id"] == id; }, timeout);
}

int HostProcess::closeAndWait(std::chrono::milliseconds timeout) {
  in_.reset();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A death by signal is reported shell-style as 128 plus the signal number, so SIGKILL gives
      // 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    // Keep reading so the host never blocks on a full stdout.
    readMore(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  }
}

std::string HostProcess::stderrText() {
  char chunk[65536];
  while (err_) {
    ssize_t n = ::read(err_.get(), chunk, sizeof chunk);
    // A negative read (nothing there yet, since err_ is non-blocking) stops with what has been
    // gathered; zero means the host closed stderr.
    if (n <= 0) {
      if (n == 0) err_.reset();
      break;
    }
    errText_.append(chunk, static_cast<size_t>(n));
  }
  return errText_;
}

}  // namespace nelm::test
