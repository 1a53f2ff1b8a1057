// Every child runs in a process group of its own, which ends with it: when we end the child,
// when it ends by itself, and when this process dies, however it dies. Nothing outside that
// group is ever signalled.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

// Reads whitespace-separated numbers and stops at the first word that is not one. For example,
// "123 456\n" gives {123, 456} and an empty text gives nothing.
std::vector<pid_t> pidsIn(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream words(text);
  for (pid_t pid; words >> pid;) pids.push_back(pid);
  return pids;
}

// Waits (generously) until every pid has ended; kills the survivors so that none outlives the test.
void expectAllEnd(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    EXPECT_TRUE(waitUntil([&] { return processHasEnded(pid); }, 30s)) << "process " << pid << " still runs";
    // A survivor is killed after its failed check, so that even a failing test leaves nothing
    // running.
    if (!processHasEnded(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(ChildGroup, TheChildLeadsAGroupOfItsOwn) {
  // The shell prints its own pid and field 5 of its /proc stat line, which is its process group
  // id. Equal numbers mean the child leads its group, and a group other than ours means it got a
  // new one.
  auto run = runChild("/bin/sh", {"-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"});
  auto* done = std::get_if<ChildResult>(&run);
  ASSERT_TRUE(done);
  auto pids = pidsIn(done->out);
  ASSERT_EQ(pids.size(), 2u) << done->out;
  EXPECT_EQ(pids[1], pids[0]) << "the child's group";
  EXPECT_NE(pids[1], ::getpgrp());
}

TEST(ChildGroup, RunsEndTheHelpersTheirChildStarted) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::chrono::milliseconds> timeout;
    ProcessEnd end;
  };
  const Case cases[] = {
      {"the child ends by itself", "sleep 600 & echo $! >&2; exit 4", std::nullopt, {ProcessEnd::Kind::exited, 4}},
      {"the child is stopped at its limit", "sleep 600 & echo $! >&2; exec sleep 600", 1s,
       {ProcessEnd::Kind::signaled, SIGKILL}},
      {"the child's group floods standard error", "sleep 600 & echo $! >&2; exec yes >&2", std::nullopt,
       {ProcessEnd::Kind::signaled, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A 1 MiB cap with killWhenOutputCut is what stops the third case, whose yes floods standard
    // error. The first case ends by exiting and the second at its 1 s limit.
    auto run = runChild("/bin/sh", {"-c", c.script},
                        ChildOptions{.keepAtMost = 1 << 20, .killWhenOutputCut = true, .timeout = c.timeout});
    auto* done = std::get_if<ChildResult>(&run);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->end, c.end);
    // Only the first line is parsed, because in the flooding case the helper's pid is followed by
    // yes's output.
    auto helper = pidsIn(done->err.substr(0, done->err.find('\n')));
    ASSERT_EQ(helper.size(), 1u);
    expectAllEnd(helper);
  }
}

TEST(ChildGroup, EndingAChildEndsItsHelpers) {
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds grace;
    ProcessEnd end;
  };
  // In the second case both the shell and its helper ignore SIGTERM, so only the SIGKILL sent
  // after the 200 ms grace can end them. The 10 minute grace in the first case keeps any SIGKILL
  // from coming while the test runs.
  const Case cases[] = {
      {"SIGTERM", "sleep 600 & echo $!; wait", 10min, {ProcessEnd::Kind::signaled, SIGTERM}},
      {"SIGKILL after the grace", "trap '' TERM; (trap '' TERM; exec sleep 600) & echo $!; while :; do sleep 1; done",
       200ms, {ProcessEnd::Kind::signaled, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = ChildProcess::create("/bin/sh", {"-c", c.script});
    std::mutex mutex;
    std::string output;
    child->setOutputHandler([&](std::string_view chunk) {
      std::lock_guard lock(mutex);
      output.append(chunk);
    });
    // launch returns an error only when the start failed, so false means the child runs.
    ASSERT_FALSE(child->launch());
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex);
      return output.find('\n') != std::string::npos;
    }));
    std::vector<pid_t> helper;
    {
      std::lock_guard lock(mutex);
      helper = pidsIn(output);
    }
    ASSERT_EQ(helper.size(), 1u);
    child->terminate(c.grace);
    EXPECT_EQ(child->waitUntilExit(), c.end);
    expectAllEnd(helper);
  }
}

TEST(ChildGroup, ChildrenAndTheirHelpersEndWhenThisProcessDies) {
  TempDir dir;
  const std::string family = dir / "family";
  // A copy of this process starts a child that starts a helper, and is then killed outright.
  pid_t copy = ::fork();
  if (copy == 0) {
    // The script writes both pids under a temporary name and then renames the file, so it never
    // appears holding only part of the line.
    auto child = ChildProcess::create(
        "/bin/sh", {"-c", "sleep 600 & echo \"$$ $!\" > '" + family + ".new'; mv '" + family + ".new' '" + family +
                              "'; exec sleep 600"});
    // A failed launch exits normally with status 2, which the WIFSIGNALED check below reports.
    if (child->launch()) ::_exit(2);
    waitUntil([&] { return files::exists(family); }, 30s);
    ::kill(::getpid(), SIGKILL);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy could not start its child";
  // The file holds the shell's pid and its helper's pid. Both must end, although the process that
  // launched them was killed with no chance to act.
  auto pids = pidsIn(files::readFile(family).value_or(""));
  ASSERT_EQ(pids.size(), 2u);
  expectAllEnd(pids);
}

}  // namespace
}  // namespace nelm::test
