/*
 * Checks that posts from another thread wait for the main queue, reach only observers of their
 * name in posting order, and stop once the observer is removed. MainThreadScope makes the test
 * thread the main one.
 */
#include <gtest/gtest.h>

#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

TEST(NotificationCenter, DeliversOnTheMainQueueToObserversOfTheName) {
  MainThreadScope mainThread;
  NotificationCenter center;
  std::vector<std::string> seen;
  bool allOnMain = true;
  auto token = center.addObserver("NelmTransport", [&](const std::optional<Value>& object) {
    allOnMain = allOnMain && MainQueue::isMainThread();
    // dump() renders the object as JSON text, so the string arrives quoted and the number bare.
    seen.push_back(object ? object->dump() : "none");
  });
  center.addObserver("Other", [&](const std::optional<Value>&) { seen.push_back("other"); });
  std::thread poster([&] {
    center.post("NelmTransport", Value("next"));
    center.post("NelmTransport");
    center.post("NelmTransport", Value(3));
  });
  poster.join();
  EXPECT_TRUE(seen.empty());  // nothing runs before the main queue does
  ASSERT_TRUE(runMainLoopUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"\"next\"", "none", "3"}));
  EXPECT_TRUE(allOnMain);

  center.removeObserver(token);
  center.post("NelmTransport", Value("toggle"));
  // The condition never holds, so the loop runs the full 50 ms and gives a stray delivery time to
  // arrive.
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace nelm::test
