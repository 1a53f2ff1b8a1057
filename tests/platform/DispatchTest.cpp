#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Platform/Dispatch.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

TEST(SerialQueue, RunsBlocksOneAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SerialQueue queue("nelm.test");
    for (int i = 0; i < 100; ++i) {
      queue.async([&, i] {
        if (++running > 1) overlapped = true;
        order.push_back(i);
        --running;
      });
    }
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
  }  // the destructor runs what is left, then joins
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, MayBeReleasedFromItsOwnBlock) {
  auto queue = std::make_shared<SerialQueue>("nelm.test.self");
  std::atomic<bool> released{false};
  std::weak_ptr<SerialQueue> watch = queue;
  queue->async([&released, keep = queue]() mutable {
    keep.reset();  // may be the last reference
    released = true;
  });
  queue.reset();
  EXPECT_TRUE(waitUntil([&] { return released.load() && watch.expired(); }));
}

TEST(LimitedQueue, StartsAtMostItsWidthAndTheRestInOrder) {
  LimitedQueue queue(3);
  std::mutex mutex;
  std::vector<int> started;
  std::vector<LimitedQueue::Done> held;
  for (int i = 0; i < 10; ++i) {
    queue.async([&, i](LimitedQueue::Done done) {
      std::lock_guard lock(mutex);
      started.push_back(i);
      held.push_back(std::move(done));
    });
  }
  auto finishOne = [&](std::size_t index) {
    LimitedQueue::Done done;
    {
      std::lock_guard lock(mutex);
      done = held[index];
    }
    done();
    done();  // a second call frees nothing more
  };
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  finishOne(1);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
  // Done from another thread: the next piece starts there.
  std::thread([&] { finishOne(0); }).join();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  // Pieces that end as they start free their places at once, without deepening the stack.
  LimitedQueue quick(1);
  LimitedQueue::Done first;
  quick.async([&](LimitedQueue::Done done) { first = std::move(done); });
  int ran = 0;
  for (int i = 0; i < 100000; ++i) quick.async([&](LimitedQueue::Done done) { ++ran, done(); });
  EXPECT_EQ(ran, 0);
  first();
  EXPECT_EQ(ran, 100000);
}

// How the calling thread competes for the processor and the disk, and the niceness that a child
// started from it reports.
struct ThreadPriority {
  int policy = -1;
  int nice = 0;
  long ioPriority = -1;
  std::string childNice;

  static ThreadPriority ofCurrentThread() {
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    ThreadPriority p;
    p.policy = ::sched_getscheduler(0);
    p.nice = ::getpriority(PRIO_PROCESS, thread);
    p.ioPriority = ::syscall(SYS_ioprio_get, 1 /* one thread */, thread);
    auto run = runChild("/usr/bin/nice", {});  // prints its own niceness
    if (auto* result = std::get_if<ChildResult>(&run)) p.childNice = result->out;
    return p;
  }
};

TEST(SerialQueue, BackgroundPriorityLowersOnlyThatQueuesThreadAndItsChildren) {
  const ThreadPriority creator = ThreadPriority::ofCurrentThread();
  ASSERT_EQ(creator.policy, SCHED_OTHER);
  // A test run that is itself niced keeps its niceness; the queue never raises its priority.
  const int backgroundNice = std::max(creator.nice, 10);
  const long bestEffortLowest = (2 << 13) | 7;
  struct Case {
    QueuePriority priority;
    int policy;
    int nice;
    long ioPriority;
    std::string childNice;
  };
  const Case cases[] = {
      {QueuePriority::inherited, creator.policy, creator.nice, creator.ioPriority, creator.childNice},
      {QueuePriority::background, SCHED_BATCH, backgroundNice, bestEffortLowest, std::to_string(backgroundNice) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.priority));
    SerialQueue queue("nelm.test.priority", c.priority);
    ThreadPriority seen;
    queue.sync([&] { seen = ThreadPriority::ofCurrentThread(); });
    EXPECT_EQ(seen.policy, c.policy);
    EXPECT_EQ(seen.nice, c.nice);
    EXPECT_EQ(seen.ioPriority, c.ioPriority);
    EXPECT_EQ(seen.childNice, c.childNice);
  }
  // The thread that made the background queue keeps its own priority.
  const ThreadPriority after = ThreadPriority::ofCurrentThread();
  EXPECT_EQ(after.policy, creator.policy);
  EXPECT_EQ(after.nice, creator.nice);
  EXPECT_EQ(after.ioPriority, creator.ioPriority);
}

TEST(SerialQueue, ThreadIsNamedAfterTheLabel) {
  struct Case {
    const char* label;
    const char* name;  // the system keeps 15 characters
  };
  const Case cases[] = {{"nelm.test", "nelm.test"}, {"nelm.extractor.updater", "nelm.extractor."}};
  for (const auto& c : cases) {
    SerialQueue queue(c.label);
    char name[16] = {};
    queue.sync([&] { ::pthread_getname_np(::pthread_self(), name, sizeof name); });
    EXPECT_STREQ(name, c.name);
  }
}

TEST(MainQueue, RunsBlocksOnTheThreadThatOwnsTheMainContext) {
  MainThreadScope mainThread;
  EXPECT_TRUE(MainQueue::isMainThread());
  std::atomic<bool> ranOnMain{false};
  std::thread worker([&] {
    EXPECT_FALSE(MainQueue::isMainThread());
    MainQueue::async([&] { ranOnMain = MainQueue::isMainThread(); });
  });
  worker.join();
  EXPECT_TRUE(runMainLoopUntil([&] { return ranOnMain.load(); }));

  int value = 0;
  std::thread syncer([&] { MainQueue::sync([&] { value = 42; }); });
  EXPECT_TRUE(runMainLoopUntil([&] { return value == 42; }));
  syncer.join();
  MainQueue::sync([&] { value = 7; });  // on the main thread: runs at once
  EXPECT_EQ(value, 7);
}

TEST(GlobalQueue, RunsBlockingBlocksSideBySide) {
  // Twenty blocks that each wait for all the others can only finish if they run at once.
  constexpr int kBlocks = 20;
  std::atomic<int> arrived{0}, finished{0};
  for (int i = 0; i < kBlocks; ++i) {
    GlobalQueue::userInitiated([&] {
      ++arrived;
      waitUntil([&] { return arrived.load() == kBlocks; }, std::chrono::seconds(20));
      ++finished;
    });
  }
  EXPECT_TRUE(waitUntil([&] { return finished.load() == kBlocks; }, std::chrono::seconds(30)));
}

TEST(Semaphore, TimedWaitSeesSignalsAndTimesOut) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.waitFor(std::chrono::milliseconds(20)));
  std::thread signaller([&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.waitFor(std::chrono::seconds(10)));
  signaller.join();
}

}  // namespace
}  // namespace nelm::test
