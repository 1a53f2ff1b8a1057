#pragma once
// In-process fixture for the module `Extractor`: a fresh data folder with the fake extractor,
// a module instance, and a journal that records outcome reports and settlements in the order
// they happen (both come from the same background block, so the order is meaningful).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Promise.h"
#include "Native/Extractor.h"
#include "tests/extractor/FakeExtractor.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

class Journal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// One promise handed to a module method, and what became of it.
class PendingCall {
 public:
  explicit PendingCall(std::shared_ptr<Journal> journal);
  ResolveCallback resolve() const { return callbacks_.resolve; }
  RejectCallback reject() const { return callbacks_.reject; }
  bool isSettled() const;
  // Waits (up to 60 s) for the settlement; fails the test when none comes.
  Settlement wait() const;
  std::thread::id settledOn() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<Settlement> settlement;
    std::thread::id thread;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  PromiseCallbacks callbacks_;
};

class ExtractorFixture : public ::testing::Test {
 protected:
  ExtractorFixture();
  ~ExtractorFixture() override;

  // Calls one method and returns its pending promise.
  PendingCall startExtract(const std::string& videoId);
  PendingCall startSearch(const std::string& query, double limit);
  PendingCall startSearchKind(const std::string& query, const std::string& kind, double limit);
  PendingCall startResolveList(const std::string& url, double limit);

  // Runs `start` with fresh runs and journal, waits for the settlement.
  Settlement settle(const std::function<PendingCall()>& start);

  TempDir data_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path()};
  FakeExtractor fake_{data_.path()};
  Extractor extractor_;
  // Shared with the promises, which may outlive a failed test.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

// Expectation helpers: a rejection with exactly this code and message.
void expectRejection(const Settlement& settlement, const std::string& code, const std::string& message);
void expectResolution(const Settlement& settlement, const Value& expected);

}  // namespace nelm::test
