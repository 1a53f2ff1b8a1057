#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Files.h"
#include "Platform/UniqueFd.h"

extern char** environ;

namespace nelm {

namespace {

struct Spawned {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;  // empty when standard error is discarded
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

LaunchError launchError(int errnum) { return LaunchError{errnum, files::describeErrno(errnum)}; }

std::variant<Spawned, LaunchError> spawn(const std::string& path, const std::vector<std::string>& args,
                                         StreamMode stderrMode) {
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return launchError(errno);
  UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
  UniqueFd errRead, errWrite;
  if (stderrMode == StreamMode::pipe) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return launchError(errno);
    errRead.reset(errPipe[0]);
    errWrite.reset(errPipe[1]);
  }

  SpawnFileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO);
  if (stderrMode == StreamMode::pipe) {
    posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors other libraries opened without close-on-exec must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  SpawnAttributes attributes;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Spawned spawned;
  int rc = ::posix_spawn(&spawned.pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return launchError(rc);
  spawned.out = std::move(outRead);
  spawned.err = std::move(errRead);
  return spawned;
}

ProcessEnd endFromStatus(int status) {
  if (WIFSIGNALED(status)) return ProcessEnd{ProcessEnd::Kind::signaled, WTERMSIG(status)};
  return ProcessEnd{ProcessEnd::Kind::exited, WEXITSTATUS(status)};
}

// Reads both pipes until both close (or `deadline` passes), handing chunks to the sinks.
// Returns false when the deadline passed first.
template <class OutSink, class ErrSink>
bool pump(UniqueFd& out, UniqueFd& err, OutSink&& onOut, ErrSink&& onErr,
          std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buffer[65536];
  while (out || err) {
    pollfd fds[2];
    int count = 0;
    if (out) fds[count++] = pollfd{out.get(), POLLIN, 0};
    if (err) fds[count++] = pollfd{err.get(), POLLIN, 0};
    int waitMs = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      waitMs = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // nothing more can be read; treat as closed
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      bool isOut = out && fds[i].fd == out.get();
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (isOut ? out : err).reset();
        continue;
      }
      if (isOut) {
        onOut(std::string_view(buffer, static_cast<size_t>(n)));
      } else {
        onErr(std::string_view(buffer, static_cast<size_t>(n)));
      }
    }
  }
  return true;
}

int waitForPid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::variant<ChildResult, LaunchError> runChild(const std::string& path, const std::vector<std::string>& args,
                                                const ChildOptions& options) {
  auto spawned = spawn(path, args, options.stderrMode);
  if (auto* error = std::get_if<LaunchError>(&spawned)) return *error;
  auto& child = std::get<Spawned>(spawned);

  ChildResult result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  bool finished = pump(
      child.out, child.err, [&](std::string_view chunk) { result.out.append(chunk); },
      [&](std::string_view chunk) { result.err.append(chunk); }, deadline);
  if (!finished) {
    ::kill(child.pid, SIGKILL);
    result.timedOut = true;
    // Keep what a killed child left in the pipes, but never wait on a descendant that holds them.
    pump(
        child.out, child.err, [&](std::string_view chunk) { result.out.append(chunk); },
        [&](std::string_view chunk) { result.err.append(chunk); },
        std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    child.out.reset();
    child.err.reset();
  }
  result.end = endFromStatus(waitForPid(child.pid));
  return result;
}

struct ChildProcess::State {
  std::string path;
  std::vector<std::string> args;
  ChildOptions options;
  OutputHandler onOutput;
  TerminationHandler onTermination;

  mutable std::mutex mutex;
  std::condition_variable finishedChanged;
  pid_t pid = -1;
  bool reaped = false;
  bool finished = false;  // the termination handler has returned
  ProcessEnd end;
};

std::shared_ptr<ChildProcess> ChildProcess::create(std::string path, std::vector<std::string> args,
                                                   ChildOptions options) {
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(path), std::move(args), std::move(options)));
}

ChildProcess::ChildProcess(std::string path, std::vector<std::string> args, ChildOptions options)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->args = std::move(args);
  state_->options = std::move(options);
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::setOutputHandler(OutputHandler handler) { state_->onOutput = std::move(handler); }

void ChildProcess::setTerminationHandler(TerminationHandler handler) { state_->onTermination = std::move(handler); }

std::optional<LaunchError> ChildProcess::launch() {
  auto spawned = spawn(state_->path, state_->args, state_->options.stderrMode);
  if (auto* error = std::get_if<LaunchError>(&spawned)) return *error;
  auto child = std::make_shared<Spawned>(std::move(std::get<Spawned>(spawned)));
  {
    std::lock_guard lock(state_->mutex);
    state_->pid = child->pid;
  }
  // The reader owns the object through `self` until the termination handler has returned.
  std::thread([self = shared_from_this(), child] {
    auto& state = *self->state_;
    pump(
        child->out, child->err,
        [&](std::string_view chunk) {
          if (state.onOutput) state.onOutput(chunk);
        },
        [](std::string_view) {}, std::nullopt);
    // Wait for the end without reaping, so that terminate() can never signal a reused pid.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ProcessEnd end;
    {
      std::lock_guard lock(state.mutex);
      end = endFromStatus(waitForPid(child->pid));
      state.reaped = true;
      state.end = end;
    }
    if (state.onTermination) state.onTermination(end);
    {
      std::lock_guard lock(state.mutex);
      state.finished = true;
      // Handlers may hold references back to their owner; let them go now.
      state.onOutput = nullptr;
      state.onTermination = nullptr;
    }
    state.finishedChanged.notify_all();
  }).detach();
  return std::nullopt;
}

void ChildProcess::terminate() {
  std::lock_guard lock(state_->mutex);
  if (state_->pid > 0 && !state_->reaped) ::kill(state_->pid, SIGTERM);
}

pid_t ChildProcess::pid() const {
  std::lock_guard lock(state_->mutex);
  return state_->pid;
}

bool ChildProcess::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->pid > 0 && !state_->reaped;
}

ProcessEnd ChildProcess::waitUntilExit() {
  std::unique_lock lock(state_->mutex);
  state_->finishedChanged.wait(lock, [&] { return state_->finished || state_->pid <= 0; });
  return state_->end;
}

}  // namespace nelm
