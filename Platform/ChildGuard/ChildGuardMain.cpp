// nelm-child-guard: stands between the application and each child it starts, so that the child
// and every process the child starts (yt-dlp's ffmpeg, say) end when the application ends the
// child, and when the application itself dies, however it dies.
//
//   nelm-child-guard PATH [ARG...]   descriptor 3: one end of a socket pair whose other end the
//                                    application holds for as long as the child is its own
//
// 1. Starts PATH with the arguments (argv[0] = PATH, no search, no shell) in a process group of
//    its own whose id is the child's pid. The child dies with SIGKILL when the guard dies (its
//    parent-death signal; the guard has one thread, so that thread's end is the guard's end).
// 2. Writes how the start went to descriptor 3: four bytes, 0 once PATH runs, else the errno of
//    its failed exec. From then on the guard's own standard descriptors are /dev/null, so only
//    the child's processes hold the application's pipes.
// 3. Watches until the child ends:
//    - SIGTERM, SIGINT, SIGHUP, SIGQUIT: sent on to the child's group;
//    - SIGUSR1: the group is sent SIGKILL;
//    - the end of descriptor 3 (the application is gone): the group is sent SIGKILL;
//    - the child's end: the rest of its group is sent SIGKILL while the child, not yet reaped,
//      still holds the group's id; then the child is reaped and the guard ends as the child did:
//      the same exit status, or the same signal.
// Only async-signal-safe calls are made between fork and exec.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace {

constexpr int kControlFd = 3;
constexpr int kKillRequest = SIGUSR1;

void writeAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// Ends this process the way `status` says the child ended.
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // the child may have dumped its core; the guard has none to give
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    _exit(128 + signal);  // not reached for a signal whose default ends the process
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const pid_t guard = ::getpid();

  sigset_t watched, earlier;
  sigemptyset(&watched);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, kKillRequest}) sigaddset(&watched, signal);
  ::sigprocmask(SIG_BLOCK, &watched, &earlier);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
  ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);

  int started[2];
  if (signals < 0 || ::pipe2(started, O_CLOEXEC) != 0) {
    int error = errno;
    writeAll(kControlFd, &error, sizeof error);
    return 127;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) _exit(127);  // the guard died before the signal was armed
    ::sigprocmask(SIG_SETMASK, &earlier, nullptr);
    ::execv(argv[1], argv + 1);
    int error = errno;
    writeAll(started[1], &error, sizeof error);
    _exit(127);
  }
  if (child < 0) {
    int error = errno;
    writeAll(kControlFd, &error, sizeof error);
    return 127;
  }
  ::setpgid(child, child);  // here too, so the group exists before anything is sent on to it
  ::close(started[1]);
  int error = 0;
  ssize_t got;
  while ((got = ::read(started[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof error)) error = 0;  // the exec closed the pipe: PATH runs
  ::close(started[0]);
  writeAll(kControlFd, &error, sizeof error);

  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);

  bool applicationHere = true;
  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {kControlFd, POLLIN, 0}};
    if (::poll(fds, applicationHere ? 2 : 1, -1) < 0) continue;
    if (applicationHere && fds[1].revents != 0) {
      char bytes[64];
      ssize_t n = ::read(kControlFd, bytes, sizeof bytes);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        applicationHere = false;
        ::kill(-child, SIGKILL);
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGCHLD) {
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child) {
        ::kill(-child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        endLike(status);
      }
    } else {
      ::kill(-child, signal == kKillRequest ? SIGKILL : signal);
    }
  }
}
