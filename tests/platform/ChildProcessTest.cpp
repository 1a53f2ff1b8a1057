/*
 * Exercises the ways this program runs other programs. runChild blocks and returns either a
 * ChildResult (captured output and error text, a ProcessEnd, and timeout and truncation flags) or
 * a LaunchError. ChildProcess is created, given output and termination handlers, then launched,
 * and is ended with terminate(grace) or awaited with waitUntilExit. runChildInBackground hands its
 * outcome to a callback on another thread, and ProcessEnd::description turns an end into text.
 * Most tests run a table of cases through the same steps, with small shell scripts producing the
 * behaviour under test.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir itself
// uses, and returns 0 if the directory cannot be opened. The extra entries are the same on each
// call, so two counts compare exactly.
int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

TEST(RunChild, KeepsBothStreamsAndTheExitStatus) {
  auto result = runChild("/bin/sh", {"-c", "printf 'out'; printf 'err' >&2; exit 3"});
  auto* done = std::get_if<ChildResult>(&result);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "err");
  EXPECT_EQ(done->end, (ProcessEnd{ProcessEnd::Kind::exited, 3}));
  // "exit 3" is reported as an exit with status 3, and a nonzero status is not success.
  EXPECT_FALSE(done->end.succeeded());
}

TEST(RunChild, PassesArgumentsUnchangedWithoutAShell) {
  // With -c, "sh" becomes $0 and the rest become the positional parameters the loop prints.
  // "$HOME" stays literal, the space stays inside its word and the empty argument still yields
  // "[]", so nothing expanded, split or dropped them.
  std::vector<std::string> args = {"-c", "for a; do printf '[%s]' \"$a\"; done", "sh", "two words", "$HOME", "-x", ""};
  auto result = runChild("/bin/sh", args);
  ASSERT_TRUE(std::holds_alternative<ChildResult>(result));
  EXPECT_EQ(std::get<ChildResult>(result).out, "[two words][$HOME][-x][]");
}

TEST(RunChild, DoesNotStallOnAFloodOfStandardError) {
  // 50 MB to stderr before anything reaches stdout: both pipes must be drained.
  auto result = runChild("/bin/sh", {"-c", "head -c 52428800 /dev/zero >&2; echo done"});
  auto* done = std::get_if<ChildResult>(&result);
  ASSERT_TRUE(done);
  // 52428800 is 50 × 1024 × 1024 bytes, and every one of them must be kept.
  EXPECT_EQ(done->err.size(), 52428800u);
  EXPECT_EQ(done->out, "done\n");
  EXPECT_TRUE(done->end.succeeded());
}

TEST(RunChild, ReportsAnEndBySignalDistinctly) {
  // A shell would report this end as status 137; the run must instead say the child ended by
  // signal 9.
  auto result = runChild("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(result));
  EXPECT_EQ(std::get<ChildResult>(result).end, (ProcessEnd{ProcessEnd::Kind::signaled, SIGKILL}));
}

TEST(RunChild, ReportsLaunchFailuresWithTheSystemsDescription) {
  TempDir dir;
  // Writing the file as an executable and then setting mode 0644 leaves a file that exists but
  // cannot be run.
  writeExecutable(dir / "not-executable", "#!/bin/sh\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  struct Case {
    std::string path;
    std::string description;
  };
  // Each failure maps to its strerror text: a missing file gives ENOENT, while a file without
  // execute bits and a directory both give EACCES.
  const Case cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "not-executable", "Permission denied"},
      {dir.path(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto result = runChild(c.path, {});
    auto* error = std::get_if<LaunchError>(&result);
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->description, c.description) << c.path;
  }
}

TEST(RunChild, KillsAChildThatOutlivesItsTimeout) {
  auto started = std::chrono::steady_clock::now();
  // The shell and its sleep ignore SIGTERM, since an ignored signal stays ignored across exec. The
  // 300 ms limit can therefore only end the child with a signal it cannot ignore, and the 20 s
  // bound stays well below the 30 s sleep.
  auto result = runChild("/bin/sh", {"-c", "trap '' TERM; sleep 30"}, ChildOptions{.timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(result));
  auto& done = std::get<ChildResult>(result);
  EXPECT_TRUE(done.timedOut);
  EXPECT_EQ(done.end.kind, ProcessEnd::Kind::signaled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(RunChild, LeaksNoDescriptorsIntoChildrenOrAfterRuns) {
  int before = openDescriptorCount();
  // 200 runs, alternating a piped and a discarded standard error, plus one failed launch, must
  // leave the descriptor count where it was.
  for (int i = 0; i < 200; ++i) {
    ChildOptions options;
    options.stderrMode = i % 2 ? StreamMode::pipe : StreamMode::discard;
    auto result = runChild("/bin/true", {}, options);
    ASSERT_TRUE(std::holds_alternative<ChildResult>(result));
  }
  runChild("/nonexistent/tool", {});
  EXPECT_EQ(openDescriptorCount(), before);
  // The child sees only its three standard descriptors.
  auto listing = runChild("/bin/ls", {"/proc/self/fd"});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(listing));
  EXPECT_EQ(std::get<ChildResult>(listing).out, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
}

TEST(ChildProcessAsync, StreamsOutputThenReportsTheEnd) {
  // The output handler receives standard output only, so the megabyte written to standard error
  // must not appear in it. The termination handler must run exactly once, with the same end that
  // waitUntilExit returns.
  auto child = ChildProcess::create("/bin/sh", {"-c", "echo one; sleep 0.1; echo two; head -c 1000000 /dev/zero >&2; exit 4"});
  std::mutex mutex;
  std::string output;
  std::atomic<int> terminations{0};
  ProcessEnd seen;
  child->setOutputHandler([&](std::string_view chunk) {
    std::lock_guard lock(mutex);
    output.append(chunk);
  });
  child->setTerminationHandler([&](const ProcessEnd& end) {
    seen = end;
    ++terminations;
  });
  ASSERT_FALSE(child->launch());
  EXPECT_GT(child->pid(), 0);
  auto end = child->waitUntilExit();
  EXPECT_EQ(end, (ProcessEnd{ProcessEnd::Kind::exited, 4}));
  EXPECT_EQ(seen, end);
  EXPECT_EQ(terminations.load(), 1);
  EXPECT_EQ(output, "one\ntwo\n");
  EXPECT_FALSE(child->isRunning());
}

// A process of this test's own under `pid` (which must be free), as if the system had handed a
// reaped child's number on; it waits for a signal. -1 when the pid cannot be chosen here.
pid_t startImpostor(pid_t pid) {
  // clone3 with set_tid asks the kernel for exactly `pid`. It returns -1 with errno set when that
  // cannot be granted, 0 in the new process and the new pid in this one. An exit_signal of SIGCHLD
  // lets this process reap it with waitpid like any other child.
  clone_args args{};
  args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
  args.set_tid_size = 1;
  args.exit_signal = SIGCHLD;
  long got = ::syscall(SYS_clone3, &args, sizeof args);
  if (got == 0) {
    ::pause();
    ::_exit(0);
  }
  return static_cast<pid_t>(got);
}

TEST(ChildProcessAsync, TerminateSendsSigtermAndIsHarmlessAfterTheEnd) {
  auto child = ChildProcess::create("/bin/sleep", {"30"});
  ASSERT_FALSE(child->launch());
  const pid_t pid = child->pid();
  child->terminate();
  EXPECT_EQ(child->waitUntilExit(), (ProcessEnd{ProcessEnd::Kind::signaled, SIGTERM}));

  // Once reaped, the number may belong to someone else: a later terminate must not reach it.
  const pid_t impostor = startImpostor(pid);
  if (impostor != pid) {
    // A process that was started under some other pid is killed and reaped before the skip, so
    // nothing is left behind.
    if (impostor > 0) ::kill(impostor, SIGKILL), ::waitpid(impostor, nullptr, 0);
    GTEST_SKIP() << "cannot start a process under a chosen pid here: " << std::strerror(errno);
  }
  // Both forms, with the default grace and with a zero grace, must leave a process under the old
  // pid alone.
  child->terminate();
  child->terminate(std::chrono::milliseconds(0));
  // A signal sent to the impostor has been settled by the time kill() returns: the first fatal
  // signal decides how it ends.
  ::kill(impostor, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(impostor, &status, 0), impostor);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Had either terminate call signalled the impostor first, WTERMSIG would name that signal
  // instead of SIGKILL.
  EXPECT_EQ(WTERMSIG(status), SIGKILL) << "the impostor was signalled by terminate()";
}

TEST(ChildProcessAsync, TerminateWithAGraceKillsOnlyAChildThatOutlivesIt) {
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds grace;
    ProcessEnd end;
  };
  // The first case's 10 minute grace never runs out, because the child honours SIGTERM. The second
  // ignores SIGTERM and keeps writing to its pipe, so only the SIGKILL after 200 ms ends it.
  const Case cases[] = {
      {"honours SIGTERM", "echo ready; exec sleep 60", std::chrono::minutes(10), {ProcessEnd::Kind::signaled, SIGTERM}},
      {"ignores SIGTERM and keeps writing", "trap '' TERM; echo ready; while :; do echo more; sleep 0.05; done",
       std::chrono::milliseconds(200), {ProcessEnd::Kind::signaled, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = ChildProcess::create("/bin/sh", {"-c", c.script});
    std::atomic<bool> ready{false};
    child->setOutputHandler([&](std::string_view chunk) {
      if (chunk.starts_with("ready")) ready = true;
    });
    ASSERT_FALSE(child->launch());
    const pid_t pid = child->pid();
    // "ready" is printed after the trap is set, so the signal cannot arrive before the shell
    // ignores it.
    ASSERT_TRUE(waitUntil([&] { return ready.load(); }));
    child->terminate(c.grace);
    child->terminate(c.grace);  // a second call arms nothing more
    std::atomic<bool> ended{false};
    // waitUntilExit runs on another thread, so the test can give up after 30 s and kill the pid
    // itself instead of blocking forever.
    std::thread waiter([&] {
      child->waitUntilExit();
      ended = true;
    });
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }, std::chrono::seconds(30))) << "the child outlived its grace";
    if (!ended) ::kill(pid, SIGKILL);
    waiter.join();
    // Called again after the end, it returns the same result without waiting.
    EXPECT_EQ(child->waitUntilExit(), c.end);
    EXPECT_FALSE(child->isRunning());
  }
}

TEST(ChildProcessAsync, LaunchFailureLeavesNothingRunning) {
  auto child = ChildProcess::create("/nonexistent/yt-dlp", {});
  bool ended = false;
  child->setTerminationHandler([&](const ProcessEnd&) { ended = true; });
  auto error = child->launch();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "No such file or directory");
  // A failed launch leaves the pid at -1 and never calls the termination handler.
  EXPECT_EQ(child->pid(), -1);
  EXPECT_FALSE(ended);
}

TEST(ChildProcessAsync, TheObjectLivesUntilItsHandlerHasRun) {
  std::atomic<bool> ended{false};
  {
    // The child object goes out of scope while the shell still sleeps, and its handler must still
    // run about 0.2 s later.
    auto child = ChildProcess::create("/bin/sh", {"-c", "sleep 0.2"});
    child->setTerminationHandler([&](const ProcessEnd&) { ended = true; });
    ASSERT_FALSE(child->launch());
  }  // the caller's reference is gone; the reader keeps its own
  EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
}

}  // namespace
}  // namespace nelm::test

namespace nelm::test {
namespace {

// The pids a script printed on its standard error, one per line (descendants it left behind).
void killListedPids(const std::string& err) {
  // Reads pids up to the first word that is not a number and kills each one, so background sleeps
  // left by the scripts do not outlive the test.
  std::istringstream lines(err);
  for (pid_t pid; lines >> pid;) ::kill(pid, SIGKILL);
}

TEST(RunChild, TheRunEndsWithTheChildNotWithWhateverHoldsItsPipes) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::chrono::milliseconds> timeout;
    std::string out;
    ProcessEnd end;
    bool timedOut;
  };
  // The first case closes both pipes and keeps running, so the pipes' end cannot mark the end of
  // the run. In the second, a background sleep holds the pipes for 60 s after the shell exits 0.
  // The third combines a held pipe with a child that outlives its 1 s limit.
  const Case cases[] = {
      {"closes its pipes and keeps running", "echo 1.0; exec >&- 2>&-; exec sleep 60", std::chrono::seconds(1), "1.0\n",
       {ProcessEnd::Kind::signaled, SIGKILL}, true},
      {"leaves a descendant holding its pipes", "echo 1.0; sleep 60 & echo $! >&2; exit 0", std::nullopt, "1.0\n",
       {ProcessEnd::Kind::exited, 0}, false},
      {"leaves a descendant and outlives its limit", "sleep 60 & echo $! >&2; echo 1.0; exec sleep 60",
       std::chrono::seconds(1), "1.0\n", {ProcessEnd::Kind::signaled, SIGKILL}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = std::chrono::steady_clock::now();
    auto result = runChild("/bin/sh", {"-c", c.script}, ChildOptions{.timeout = c.timeout});
    auto* done = std::get_if<ChildResult>(&result);
    ASSERT_TRUE(done);
    killListedPids(done->err);
    EXPECT_EQ(done->out, c.out);
    EXPECT_EQ(done->end, c.end);
    EXPECT_EQ(done->timedOut, c.timedOut);
    // The 30 s bound is below the 60 s sleeps, so a run that waited for the pipes to close would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "waited for the descendant";
  }
}

TEST(RunChild, KeepsAtMostTheBytesAskedForAndDrainsTheRest) {
  struct Case {
    const char* what;
    std::string script;
    ChildOptions options;
    std::string out, err;
    bool outTruncated, errTruncated;
    ProcessEnd end;
  };
  // keepAtMost applies to each stream on its own: a longer stream keeps its first bytes and is
  // flagged as truncated, while the rest is still read. killWhenOutputCut kills only when a stream
  // goes past the limit, so 4 bytes against a limit of 4 pass, and yes's first 4 bytes are
  // "y\ny\n".
  const Case cases[] = {
      {"within the limit", "printf 12345; printf ab >&2", {.keepAtMost = 5}, "12345", "ab", false, false, {}},
      {"a prefix of 100 MB", "head -c 100000000 /dev/zero | tr '\\0' x", {.keepAtMost = 4}, "xxxx", "", true, false, {}},
      {"nothing of either stream", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 3",
       {.keepAtMost = 0}, "", "", true, true, {ProcessEnd::Kind::exited, 3}},
      {"an endless answer is stopped once cut", "exec yes", {.keepAtMost = 4, .killWhenOutputCut = true}, "y\ny\n", "",
       true, false, {ProcessEnd::Kind::signaled, SIGKILL}},
      {"an error within the limit is not stopped", "head -c 4 /dev/zero >&2; printf ok",
       {.keepAtMost = 4, .killWhenOutputCut = true}, "ok", std::string(4, '\0'), false, false, {}},
      {"an endless error is stopped once cut", "exec yes >&2", {.keepAtMost = 4, .killWhenOutputCut = true}, "",
       "y\ny\n", false, true, {ProcessEnd::Kind::signaled, SIGKILL}},
      {"a long error is cut but not stopped unless asked", "head -c 100000 /dev/zero >&2; printf ok",
       {.keepAtMost = 4}, "ok", std::string(4, '\0'), false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = runChild("/bin/sh", {"-c", c.script}, c.options);
    auto* done = std::get_if<ChildResult>(&result);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->out, c.out);
    EXPECT_EQ(done->err, c.err);
    EXPECT_EQ(done->outTruncated, c.outTruncated);
    EXPECT_EQ(done->errTruncated, c.errTruncated);
    EXPECT_EQ(done->end, c.end);
    EXPECT_FALSE(done->outOfMemory);
  }
}

TEST(RunChild, KeepsTheTailOfStandardErrorWhenAskedTo) {
  struct Case {
    const char* what;
    std::string script;
    ChildOptions options;
    std::string err;
    bool headDropped, errTruncated;
  };
  // keepErrorTail keeps the last bytes of standard error and sets errHeadDropped when earlier
  // bytes were thrown away. With a keepAtMost of 6, only "abcdef" of "abcdefghij" is read, so the
  // tail of 4 is "cdef" and both flags are set.
  const Case cases[] = {
      {"shorter than the tail", "printf ab >&2", {.keepErrorTail = 4}, "ab", false, false},
      {"as long as the tail", "printf abcd >&2", {.keepErrorTail = 4}, "abcd", false, false},
      {"longer than the tail", "printf abcdefghij >&2", {.keepErrorTail = 4}, "ghij", true, false},
      {"megabytes before the tail", "head -c 3000000 /dev/zero >&2; printf wxyz >&2", {.keepErrorTail = 4}, "wxyz",
       true, false},
      {"past the limit: the tail of what was read", "printf abcdefghij >&2",
       {.keepAtMost = 6, .keepErrorTail = 4}, "cdef", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = runChild("/bin/sh", {"-c", c.script}, c.options);
    auto* done = std::get_if<ChildResult>(&result);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->err, c.err);
    EXPECT_EQ(done->errHeadDropped, c.headDropped);
    EXPECT_EQ(done->errTruncated, c.errTruncated);
  }
}

TEST(RunChild, NoPathOrArgumentWithANulIsEverStarted) {
  TempDir dir;
  writeExecutable(dir / "tool", "#!/bin/sh\ntouch \"$1\"\n");
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> args;
  };
  // Had the NUL cut the text short, as a C string would, each case would run tool on dir/made and
  // create it. The path would end at "tool", the argument would end at "made", and the later
  // argument would become empty.
  const Case cases[] = {
      {"in the path", dir / "tool" + nul + "x", {dir / "made"}},
      {"in an argument", dir / "tool", {dir / "made" + nul + "x"}},
      {"in a later argument", dir / "tool", {dir / "made", nul}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = runChild(c.path, c.args);
    auto* error = std::get_if<LaunchError>(&result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errnum, EINVAL);
    auto child = ChildProcess::create(c.path, c.args);
    // launch returns an error here too, and the missing file shows the tool never ran.
    ASSERT_TRUE(child->launch());
    EXPECT_FALSE(files::exists(dir / "made"));
  }
}

TEST(ChildProcessAsync, TheEndIsReportedWhenTheChildEndsThoughADescendantHoldsItsOutput) {
  TempDir dir;
  const std::string pidFile = dir / "descendant";
  // The background sleep writes its pid to a file and keeps the shell's standard output open after
  // the shell's own process is ended.
  auto child = ChildProcess::create(
      "/bin/sh", {"-c", "sleep 60 & echo $! > '" + pidFile + "'; echo line; exec sleep 60"});
  std::mutex mutex;
  std::string output;
  child->setOutputHandler([&](std::string_view chunk) {
    std::lock_guard lock(mutex);
    output.append(chunk);
  });
  ASSERT_FALSE(child->launch());
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return output == "line\n";
  }));
  child->terminate();
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    child->waitUntilExit();
    ended = true;
  });
  EXPECT_TRUE(waitUntil([&] { return ended.load(); }, std::chrono::seconds(30)));
  // The descendant is killed only after the wait, so the end must have been reported while it
  // still held the pipe. Killing it before the join also lets the waiter finish if that check
  // failed.
  if (auto pid = files::readFile(pidFile)) ::kill(std::stoi(*pid), SIGKILL);
  waiter.join();
  EXPECT_EQ(child->waitUntilExit(), (ProcessEnd{ProcessEnd::Kind::signaled, SIGTERM}));
}

}  // namespace
}  // namespace nelm::test

namespace nelm::test {
namespace {

TEST(ProcessEndDescription, SaysHowTheChildEnded) {
  struct Case {
    ProcessEnd end;
    std::string description;
  };
  const Case cases[] = {
      {{ProcessEnd::Kind::exited, 0}, "exited with status 0"},
      {{ProcessEnd::Kind::exited, 3}, "exited with status 3"},
      {{ProcessEnd::Kind::signaled, SIGKILL}, "was ended by signal 9 (Killed)"},
      {{ProcessEnd::Kind::signaled, SIGTERM}, "was ended by signal 15 (Terminated)"},
      {{ProcessEnd::Kind::signaled, SIGSEGV}, "was ended by signal 11 (Segmentation fault)"},
  };
  // An exit is described by its status, and a signal by its number together with the system's name
  // for it.
  for (const auto& c : cases) EXPECT_EQ(c.end.description(), c.description);
}

TEST(RunChild, AFailingPollStillEndsTheRunAtItsDeadline) {
  // A copy of this process lowers its descriptor limit below the three descriptors the run
  // watches once the child runs, so every later poll fails (EINVAL). The child writes a line
  // every quarter second, so the run polls again and again; it must still end at its limit
  // (2 s), not when the child ends by itself (after about 10 s).
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens a pipe of its own to check memory before it reports on it; with
  // one descriptor allowed it takes sound objects for broken ones. The plain build runs this.
  GTEST_SKIP() << "the sanitizers need descriptors beyond the copy's limit";
#endif
  pid_t copy = ::fork();
  if (copy == 0) {
    // This thread waits until the run's child appears in the main thread's children list, gives
    // the run 300 ms to open its pipes, then lowers the descriptor limit to 1.
    std::thread lower([] {
      const std::string children = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
      waitUntil([&] { return std::atoi(files::readFile(children).value_or("0").c_str()) > 0; },
                std::chrono::seconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      rlimit limit{1, 1};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    // 40 ticks at a quarter second each take about 10 s. Ignoring SIGPIPE keeps the shell going if
    // its pipe breaks.
    const std::string ticks = "trap '' PIPE; i=0; while [ $i -lt 40 ]; do echo tick; sleep 0.25; i=$((i+1)); done";
    auto result = runChild("/bin/sh", {"-c", ticks}, ChildOptions{.timeout = std::chrono::seconds(2)});
    lower.join();
    auto* done = std::get_if<ChildResult>(&result);
    if (!done) ::_exit(2);
    ::_exit(done->timedOut && done->end == ProcessEnd{ProcessEnd::Kind::signaled, SIGKILL} ? 0 : 3);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  // The copy must reach its own _exit rather than die of a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no start, 3: the run waited for the child's own end";
}

TEST(RunChildInBackground, HandsTheOutcomeOverOnAThreadOfItsOwn) {
  struct Case {
    const char* what;
    std::string path;
    bool started;
  };
  const Case cases[] = {
      {"a run", "/bin/sh", true},
      {"a launch failure", "/nonexistent/tool", false},
  };
  // For a run and for a launch failure alike, the callback must run on a thread other than this
  // one. The lock guards the outcome and the thread id, which waitUntil reads here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::optional<ChildOutcome> outcome;
    std::thread::id thread;
    runChildInBackground(c.path, {"-c", "printf out; exit 5"}, {}, [&](ChildOutcome finished) {
      std::lock_guard lock(mutex);
      thread = std::this_thread::get_id();
      outcome = std::move(finished);
    });
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex);
      return outcome.has_value();
    }, std::chrono::seconds(60)));
    std::lock_guard lock(mutex);
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_EQ(std::holds_alternative<ChildResult>(*outcome), c.started);
    if (c.started) {
      EXPECT_EQ(std::get<ChildResult>(*outcome).out, "out");
      EXPECT_EQ(std::get<ChildResult>(*outcome).end, (ProcessEnd{ProcessEnd::Kind::exited, 5}));
    }
  }
}

}  // namespace
}  // namespace nelm::test
