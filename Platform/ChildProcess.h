#pragma once
// Child processes (the platform task-and-pipe stand-in).
//
// A child is started from an explicit executable path and argument list with posix_spawn: no
// shell, no quoting, no splitting. It inherits the working folder; its environment is the one the
// user started the application with (processEnvironment::childEnvironment: none of the variables
// this process set for its own rendering); its standard input is /dev/null unless the caller
// asks for ours. Standard output and standard error each go to a pipe (or standard error to /dev/null), and both
// pipes are read while the child runs, so a child never stalls on a full pipe. Only the three
// standard descriptors reach the child; every pipe end is closed when the run is over.
// A run is over when the child itself has ended: what it left in the pipes is still read, but a
// descendant that keeps them open (a helper it handed its output to) is not waited for.
//
// Every child and the processes it starts end with it. The child is started through
// nelm-child-guard (Platform/ChildGuard/ChildGuardMain.cpp, found beside the core library, or in
// ../libexec/nelm from it): the child leads a process group of its own, and the guard, our
// direct child, sends SIGKILL to that group when the child ends, when we ask it to, and when this
// process dies (its end of a socket pair closes, whichever thread or signal ended us). Ending a
// child (a terminate, a timeout, a cap) ends its whole group. `pid()` is then the guard's, and
// the end reported is the child's own (the guard ends the same way). Without the guard (a broken
// installation, one log line) the child is started directly as the leader of its own group and
// signals go to that group, but nothing ends it when this process dies. Only our own children
// are ever signalled: the guard's pid while it is not reaped, or the group that our unreaped
// child leads.
// A path or an argument holding a NUL byte is never started (it would be cut short as a C
// string): the launch fails with EINVAL.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nelm {

// How a child ended.
struct ProcessEnd {
  enum class Kind { exited, signaled };
  Kind kind = Kind::exited;
  int code = 0;  // the exit status, or the number of the signal that ended it

  bool succeeded() const { return kind == Kind::exited && code == 0; }
  // How it ended, in words that follow the program's name: "exited with status 3", or "was
  // ended by signal 9 (Killed)".
  std::string description() const;
  bool operator==(const ProcessEnd&) const = default;
};

// The child could not be started; `description` is strerror's text ("No such file or directory").
struct LaunchError {
  int errnum = 0;
  std::string description;
};

enum class StreamMode { pipe, discard };

struct ChildOptions {
  StreamMode stderrMode = StreamMode::pipe;
  // The child reads this process's standard input instead of /dev/null.
  bool inheritStdin = false;
  // Blocking runs only: at most this many bytes of each stream are kept; the rest is read and
  // thrown away, and the result says which stream was cut. Unset: everything is kept.
  std::optional<std::size_t> keepAtMost = std::nullopt;
  // Blocking runs only: a child whose standard output or standard error passes keepAtMost is
  // killed (with its whole group) at once: an answer that was cut can no longer be right, and a
  // child that floods standard error would otherwise run on while it is read and dropped.
  bool killWhenOutputCut = false;
  // Blocking runs only: of standard error only the last this many bytes are kept (the result
  // says when earlier bytes were dropped); keepAtMost still counts every byte the child wrote
  // there. Unset: standard error is kept from its start, like standard output.
  std::optional<std::size_t> keepErrorTail = std::nullopt;
  // Blocking runs only: a child still running after this long is killed with SIGKILL and the
  // result says `timedOut`. The limit covers the whole run, the wait for the child's end
  // included. Unset: wait as long as it takes.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

struct ChildResult {
  std::string out;  // what the child wrote to standard output (up to keepAtMost)
  std::string err;  // what it wrote to standard error (empty when discarded; its tail with keepErrorTail)
  ProcessEnd end;
  bool timedOut = false;
  // Output was thrown away: past keepAtMost, or because memory for it ran out (the child is
  // then killed with SIGKILL, as the run cannot succeed).
  bool outTruncated = false;
  bool errTruncated = false;
  // Standard error was longer than keepErrorTail: `err` holds only its last bytes.
  bool errHeadDropped = false;
  bool outOfMemory = false;
};

// Runs a child to its end on the calling thread, reading both pipes as it goes. Blocks; never
// throws (not even when the output outgrows the memory).
std::variant<ChildResult, LaunchError> runChild(const std::string& path, const std::vector<std::string>& args,
                                                const ChildOptions& options = {});

using ChildOutcome = std::variant<ChildResult, LaunchError>;

// Runs a child as runChild does, on a thread of its own that lives only as long as the run, so
// a run that waits long holds no thread that other work needs; returns at once. `finished` is
// called once on that thread with the outcome (on the calling thread, with EAGAIN, when no
// thread can be started).
void runChildInBackground(std::string path, std::vector<std::string> args, ChildOptions options,
                          std::function<void(ChildOutcome outcome)> finished);

// A long-running child with handlers, for work that must not block the caller (downloads).
// Hold it by shared_ptr: the reader thread keeps its own reference until the child has ended and
// the termination handler has returned.
class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  // Called on the reader thread with each chunk the child writes to standard output.
  using OutputHandler = std::function<void(std::string_view chunk)>;
  // Called once on the reader thread after the child has ended, what it left in the pipes has
  // been handed to the output handler, and it has been reaped.
  using TerminationHandler = std::function<void(const ProcessEnd& end)>;

  static std::shared_ptr<ChildProcess> create(std::string path, std::vector<std::string> args,
                                              ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Set before `launch`.
  void setOutputHandler(OutputHandler handler);
  void setTerminationHandler(TerminationHandler handler);

  // Starts the child and its reader thread; returns once the child runs or could not start.
  // Standard error, when piped, is read and thrown away. Call at most once.
  std::optional<LaunchError> launch();

  // Sends SIGTERM to the child's group while the child has not been reaped; never signals a
  // reused pid. Any thread; never blocks.
  void terminate();
  // As `terminate`, and the group of a child still not reaped `grace` after the first such call
  // is sent SIGKILL, once (a child that ignores SIGTERM would otherwise run on for good). The wait runs on
  // a thread of its own that ends as soon as the child is reaped; when no thread can be started
  // the SIGKILL follows at once. Any thread; never blocks. The end is reported as usual, through
  // the termination handler, with the signal that ended the child.
  void terminate(std::chrono::milliseconds grace);
  // The child's pid, or -1 before launch.
  pid_t pid() const;
  bool isRunning() const;
  // Blocks until the termination handler has returned; gives the end.
  ProcessEnd waitUntilExit();

 private:
  struct State;
  ChildProcess(std::string path, std::vector<std::string> args, ChildOptions options);
  std::shared_ptr<State> state_;
};

}  // namespace nelm
