/*
 * Checks makePromise: its resolve and reject callbacks, including copies of them, hand the handler
 * at most one Settlement, from whichever call comes first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Framework/Promise.h"

namespace nelm {
namespace {

TEST(Promise, FirstSettlementWinsUnderRaces) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> settlements{0};
    std::atomic<bool> resolvedWon{false};
    auto callbacks = makePromise([&](Settlement settlement) {
      ++settlements;
      resolvedWon = settlement.resolved;
    });
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Eight threads spin on go so their calls start together. Odd threads resolve and even ones
      // reject, and 200 rounds give the race many chances.
      threads.emplace_back([&, t] {
        while (!go) {
        }
        if (t % 2) {
          callbacks.resolve(Value(t));
        } else {
          callbacks.reject("failed", "no", std::nullopt);
        }
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(settlements.load(), 1);
  }
}

TEST(Promise, LaterCallsAreIgnoredAndCopiesOutliveTheCall) {
  Settlement seen;
  int count = 0;
  ResolveCallback resolve;
  RejectCallback reject;
  {
    auto callbacks = makePromise([&](Settlement settlement) {
      seen = std::move(settlement);
      ++count;
    });
    // Copies taken here are used after the callbacks object has gone out of scope.
    resolve = callbacks.resolve;
    reject = callbacks.reject;
  }
  // This first call sets the settlement, including its PlatformError; the two calls after it
  // change nothing.
  reject("code_one", "first", PlatformError{"POSIX", 2, "No such file or directory"});
  resolve(Value("late"));
  reject("code_two", "second", std::nullopt);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(seen.resolved);
  EXPECT_EQ(seen.code, "code_one");
  ASSERT_TRUE(seen.error);
  EXPECT_EQ(seen.error->description, "No such file or directory");
}

}  // namespace
}  // namespace nelm
