#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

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
