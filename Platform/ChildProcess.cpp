#include "Platform/ChildProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/UniqueFd.h"
#include "Platform/UserEnvironment.h"

namespace nelm {

namespace {

struct Spawned {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;    // empty when standard error is discarded
  UniqueFd ended;  // the child's pid descriptor, readable once it has ended (empty without one)
  // Our end of the guard's socket: while it is open, the guard lets the child run.
  UniqueFd control;
  bool guarded = false;  // `pid` is the guard's; otherwise the child's own, leader of its group
};

// What the guard takes as "end the group now" (SIGKILL itself would end only the guard).
constexpr int kGuardKillRequest = SIGUSR1;

// Asks for the end of a child and its whole group: SIGTERM, or SIGKILL when `hard`. Call only
// while the child (or its guard) is not reaped: then its pid, and the group id it leads, are
// still ours.
void signalChild(pid_t pid, bool guarded, bool hard) {
  if (guarded) {
    ::kill(pid, hard ? kGuardKillRequest : SIGTERM);
  } else {
    ::kill(-pid, hard ? SIGKILL : SIGTERM);
  }
}

// The guard beside the core library: <dir>/nelm-child-guard in the build tree,
// <dir>/../libexec/nelm/nelm-child-guard where it is installed. Empty when neither exists.
const std::string& childGuardPath() {
  static const std::string path = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&signalChild), &info) == 0 || !info.dli_fname) return std::string();
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved)) return std::string();
    std::string dir = resolved;
    dir.erase(dir.rfind('/'));
    for (std::string candidate : {dir + "/nelm-child-guard", dir + "/../libexec/nelm/nelm-child-guard"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    Log::line("[Nelm] nelm-child-guard not found beside " + std::string(resolved) +
              ": child processes will not end with the application");
    return std::string();
  }();
  return path;
}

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
  // The process starts as the leader of a new process group.
  void leadOwnGroup() {
    posix_spawnattr_setpgroup(&attributes_, 0);
    short flags = 0;
    posix_spawnattr_getflags(&attributes_, &flags);
    posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

LaunchError launchError(int errnum) { return LaunchError{errnum, files::describeErrno(errnum)}; }

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The environment block for posix_spawn: pointers into `entries`, then a null.
std::vector<char*> environmentBlock(std::vector<std::string>& entries) {
  std::vector<char*> block;
  for (auto& entry : entries) block.push_back(entry.data());
  block.push_back(nullptr);
  return block;
}

std::variant<Spawned, LaunchError> spawn(const std::string& path, const std::vector<std::string>& args,
                                         const ChildOptions& options) {
  const StreamMode stderrMode = options.stderrMode;
  // A C string stops at the first NUL: such a path or argument would reach the child cut short.
  if (holdsNul(path) || std::any_of(args.begin(), args.end(), holdsNul)) return launchError(EINVAL);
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
  // Our own standard input (in nelm-host, the protocol pipe) is never the child's to read.
  if (!options.inheritStdin) posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO);
  if (stderrMode == StreamMode::pipe) {
    posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The guard, when there is one, gets its socket as descriptor 3. Descriptors other libraries
  // opened without close-on-exec must not reach the child either.
  const std::string& guard = childGuardPath();
  UniqueFd control, guardEnd;
  if (!guard.empty()) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return launchError(errno);
    control.reset(ends[0]);
    guardEnd.reset(ends[1]);
    posix_spawn_file_actions_adddup2(actions.get(), guardEnd.get(), 3);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 4);
  } else {
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  }
  SpawnAttributes attributes;
  if (guard.empty()) attributes.leadOwnGroup();

  std::vector<char*> argv;
  if (!guard.empty()) argv.push_back(const_cast<char*>(guard.c_str()));
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> environment = processEnvironment::childEnvironment();
  std::vector<char*> envp = environmentBlock(environment);

  Spawned spawned;
  const std::string& program = guard.empty() ? path : guard;
  int rc = ::posix_spawn(&spawned.pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return launchError(rc);
  if (!guard.empty()) {
    guardEnd.reset();
    // The guard says whether the child runs: 0, or the errno of its failed exec.
    int error = EIO;  // the guard ended without saying
    int said = 0;
    ssize_t n;
    while ((n = ::read(control.get(), &said, sizeof said)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof said)) error = said;
    if (error != 0) {
      control.reset();
      ::kill(spawned.pid, SIGKILL);  // it ends by itself; this only makes sure
      int status = 0;
      while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
      }
      return launchError(error);
    }
    spawned.control = std::move(control);
    spawned.guarded = true;
  }
  spawned.out = std::move(outRead);
  spawned.err = std::move(errRead);
  // Watching the child's end through a descriptor lets one poll wait for output and the end
  // together. Without one (an old kernel) the end is looked for between polls.
  spawned.ended.reset(static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0)));
  return spawned;
}

ProcessEnd endFromStatus(int status) {
  if (WIFSIGNALED(status)) return ProcessEnd{ProcessEnd::Kind::signaled, WTERMSIG(status)};
  return ProcessEnd{ProcessEnd::Kind::exited, WEXITSTATUS(status)};
}

// True once the child has ended (it is not reaped, so its pid stays reserved).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || info.si_pid == pid;
}

// What a finished child left behind is read up to this much per pipe; a descendant that keeps
// writing into the pipe is not followed further.
constexpr std::size_t kLeftoverLimit = 16u << 20;

// Reads what is in `fd` now without waiting, handing it to `sink`, then closes it.
template <class Sink>
void readLeftovers(UniqueFd& fd, Sink&& sink, char* buffer, std::size_t bufferSize) {
  if (!fd) return;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  for (std::size_t taken = 0; taken < kLeftoverLimit;) {
    ssize_t n = ::read(fd.get(), buffer, bufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sink(std::string_view(buffer, static_cast<size_t>(n)));
    taken += static_cast<std::size_t>(n);
  }
  fd.reset();
}

// Reads both pipes until the child has ended (or `deadline` passes), handing chunks to the sinks.
// Once the child has ended, what is already in the pipes is read and both are closed. Returns
// false when the deadline passed first.
template <class OutSink, class ErrSink>
bool pump(Spawned& child, OutSink&& onOut, ErrSink&& onErr,
          std::optional<std::chrono::steady_clock::time_point> deadline) {
  constexpr int kEndCheckMs = 50;  // how often the end is looked for without a pid descriptor
  char buffer[65536];
  UniqueFd& out = child.out;
  UniqueFd& err = child.err;
  for (;;) {
    pollfd fds[3];
    int count = 0;
    if (out) fds[count++] = pollfd{out.get(), POLLIN, 0};
    if (err) fds[count++] = pollfd{err.get(), POLLIN, 0};
    if (child.ended) fds[count++] = pollfd{child.ended.get(), POLLIN, 0};
    int waitMs = child.ended ? -1 : kEndCheckMs;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      int leftMs = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
      waitMs = waitMs < 0 ? leftMs : std::min(waitMs, leftMs);
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), waitMs);
    if (ready < 0 && errno != EINTR) {
      // Nothing can be watched just now (out of kernel memory, or the descriptor limit was
      // lowered under us): look for the end now and then, still within the deadline.
      waitMs = waitMs < 0 ? kEndCheckMs : std::min(waitMs, kEndCheckMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      if (hasEnded(child.pid)) break;
      continue;
    }
    bool ended = false;
    for (int i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (child.ended && fds[i].fd == child.ended.get()) {
        ended = true;
        continue;
      }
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
    if (ended || (!child.ended && hasEnded(child.pid))) break;
  }
  readLeftovers(out, onOut, buffer, sizeof buffer);
  readLeftovers(err, onErr, buffer, sizeof buffer);
  return true;
}

int waitForPid(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Keeps a stream's bytes up to a limit; past it, or when memory runs out, drops the rest. With a
// tail size, keeps only the last bytes read (at most twice the tail is held while reading).
class KeptStream {
 public:
  KeptStream(std::string& bytes, std::optional<std::size_t> limit, std::optional<std::size_t> tail = std::nullopt)
      : bytes_(bytes), limit_(limit), tail_(tail) {}
  // False when memory for the chunk ran out.
  bool take(std::string_view chunk) {
    if (limit_) {
      std::size_t room = *limit_ - std::min(*limit_, counted_);
      if (chunk.size() > room) truncated_ = true;
      chunk = chunk.substr(0, room);
    }
    counted_ += chunk.size();
    if (outOfMemory_ || chunk.empty()) return !outOfMemory_;
    try {
      bytes_.append(chunk);
      if (tail_ && bytes_.size() > 2 * *tail_) dropHead();
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
      truncated_ = true;
    }
    return !outOfMemory_;
  }
  // Ends the stream: with a tail size, only the tail stays.
  void finish() {
    if (tail_ && bytes_.size() > *tail_) dropHead();
  }
  bool truncated() const { return truncated_; }
  bool headDropped() const { return headDropped_; }
  bool outOfMemory() const { return outOfMemory_; }

 private:
  void dropHead() {
    bytes_.erase(0, bytes_.size() - *tail_);
    headDropped_ = true;
  }
  std::string& bytes_;
  std::optional<std::size_t> limit_;
  std::optional<std::size_t> tail_;
  std::size_t counted_ = 0;
  bool truncated_ = false;
  bool headDropped_ = false;
  bool outOfMemory_ = false;
};

}  // namespace

std::variant<ChildResult, LaunchError> runChild(const std::string& path, const std::vector<std::string>& args,
                                                const ChildOptions& options) {
  auto spawned = spawn(path, args, options);
  if (auto* error = std::get_if<LaunchError>(&spawned)) return *error;
  auto& child = std::get<Spawned>(spawned);

  ChildResult result;
  KeptStream out(result.out, options.keepAtMost);
  KeptStream err(result.err, options.keepAtMost, options.keepErrorTail);
  bool killed = false;
  auto kill = [&] {
    if (!killed) signalChild(child.pid, child.guarded, true);
    killed = true;
  };
  // A child whose output cannot be kept cannot succeed: it is stopped, and the rest is drained.
  auto onOut = [&](std::string_view chunk) {
    if (!out.take(chunk) || (options.killWhenOutputCut && out.truncated())) kill();
  };
  auto onErr = [&](std::string_view chunk) {
    if (!err.take(chunk) || (options.killWhenOutputCut && err.truncated())) kill();
  };
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  if (!pump(child, onOut, onErr, deadline)) {
    kill();
    result.timedOut = true;
    // Keep what the killed child left in the pipes; its end follows the signal at once.
    pump(child, onOut, onErr, std::nullopt);
  }
  result.end = endFromStatus(waitForPid(child.pid));
  err.finish();
  result.outTruncated = out.truncated();
  result.errTruncated = err.truncated();
  result.errHeadDropped = err.headDropped();
  result.outOfMemory = out.outOfMemory() || err.outOfMemory();
  return result;
}

void runChildInBackground(std::string path, std::vector<std::string> args, ChildOptions options,
                          std::function<void(ChildOutcome outcome)> finished) {
  auto shared = std::make_shared<std::function<void(ChildOutcome)>>(std::move(finished));
  try {
    std::thread([path = std::move(path), args = std::move(args), options = std::move(options), shared] {
      (*shared)(runChild(path, args, options));
    }).detach();
  } catch (const std::system_error&) {
    (*shared)(launchError(EAGAIN));
  }
}

std::string ProcessEnd::description() const {
  if (kind == Kind::exited) return "exited with status " + std::to_string(code);
  const char* name = ::sigdescr_np(code);
  return "was ended by signal " + std::to_string(code) + " (" + (name ? name : "unknown signal") + ")";
}

struct ChildProcess::State {
  std::string path;
  std::vector<std::string> args;
  ChildOptions options;
  OutputHandler onOutput;
  TerminationHandler onTermination;

  mutable std::mutex mutex;
  // Notified when `reaped` or `finished` becomes true.
  std::condition_variable changed;
  pid_t pid = -1;
  bool guarded = false;
  bool reaped = false;
  bool killScheduled = false;  // a terminate with a grace has armed its SIGKILL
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
  auto spawned = spawn(state_->path, state_->args, state_->options);
  if (auto* error = std::get_if<LaunchError>(&spawned)) return *error;
  auto child = std::make_shared<Spawned>(std::move(std::get<Spawned>(spawned)));
  {
    std::lock_guard lock(state_->mutex);
    state_->pid = child->pid;
    state_->guarded = child->guarded;
  }
  // The reader owns the object through `self` until the termination handler has returned.
  std::thread([self = shared_from_this(), child] {
    auto& state = *self->state_;
    pump(
        *child,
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
    state.changed.notify_all();
    if (state.onTermination) state.onTermination(end);
    {
      std::lock_guard lock(state.mutex);
      state.finished = true;
      // Handlers may hold references back to their owner; let them go now.
      state.onOutput = nullptr;
      state.onTermination = nullptr;
    }
    state.changed.notify_all();
  }).detach();
  return std::nullopt;
}

void ChildProcess::terminate() {
  std::lock_guard lock(state_->mutex);
  if (state_->pid > 0 && !state_->reaped) signalChild(state_->pid, state_->guarded, false);
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
  std::lock_guard lock(state_->mutex);
  if (state_->pid <= 0 || state_->reaped) return;
  signalChild(state_->pid, state_->guarded, false);
  if (state_->killScheduled) return;
  state_->killScheduled = true;
  // The pid is reaped only under the lock, so a child found unreaped under it is still ours to
  // signal.
  try {
    std::thread([state = state_, grace] {
      std::unique_lock lock(state->mutex);
      if (!state->changed.wait_for(lock, grace, [&] { return state->reaped; }))
        signalChild(state->pid, state->guarded, true);
    }).detach();
  } catch (const std::system_error&) {
    signalChild(state_->pid, state_->guarded, true);
  }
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
  state_->changed.wait(lock, [&] { return state_->finished || state_->pid <= 0; });
  return state_->end;
}

}  // namespace nelm
