/*
 * Gives each test a journal, a way to watch one promise, and the four method starters. Journal
 * keeps entries in arrival order behind a mutex. The fixture hooks the shared ExtractorUpdater's
 * outcome observer so that "outcome true/false" lands in the same journal as the
 * "resolved"/"rejected" written by each PendingCall, and it unhooks the observer on destruction.
 * Each start helper builds a PendingCall, hands its resolve and reject callbacks to the Extractor
 * method, and returns it. settle clears the fake's runs and the journal before starting, so the
 * expectations that follow see only that call.
 */
#include "tests/extractor/ExtractorFixture.h"

#include <chrono>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"

namespace nelm::test {

void Journal::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

PendingCall::PendingCall(std::shared_ptr<Journal> journal) {
  // The lambda captures state_ by shared pointer, so copies of the PendingCall (as returned by the
  // start helpers) see the same settlement. The journal entry is written before the settlement is
  // stored, so once isSettled() is true the entry is already there.
  callbacks_ = makePromise([state = state_, journal = std::move(journal)](Settlement settlement) {
    journal->add(settlement.resolved ? "resolved" : "rejected");
    std::lock_guard lock(state->mutex);
    state->thread = std::this_thread::get_id();
    state->settlement = std::move(settlement);
  });
}

bool PendingCall::isSettled() const {
  std::lock_guard lock(state_->mutex);
  return state_->settlement.has_value();
}

Settlement PendingCall::wait() const {
  // On a timeout the test is marked failed and a default Settlement comes back, which has no code
  // or value.
  bool settled = waitUntil([&] { return isSettled(); }, std::chrono::seconds(60));
  EXPECT_TRUE(settled) << "the promise was never settled";
  std::lock_guard lock(state_->mutex);
  return state_->settlement.value_or(Settlement{});
}

std::thread::id PendingCall::settledOn() const {
  std::lock_guard lock(state_->mutex);
  return state_->thread;
}

ExtractorFixture::ExtractorFixture() {
  // The observer holds the shared journal, so a report that arrives after the test is done still
  // has somewhere to go.
  ExtractorUpdater::shared().setOutcomeObserverForTesting(
      [journal = journal_](bool success) { journal->add(success ? "outcome true" : "outcome false"); });
}

// Unhooking stops later tests' outcome reports from landing in this fixture's journal.
ExtractorFixture::~ExtractorFixture() { ExtractorUpdater::shared().setOutcomeObserverForTesting(nullptr); }

PendingCall ExtractorFixture::startExtract(const std::string& videoId) {
  PendingCall call(journal_);
  extractor_.extract(videoId, call.resolve(), call.reject());
  return call;
}

PendingCall ExtractorFixture::startSearch(const std::string& query, double limit) {
  PendingCall call(journal_);
  extractor_.search(query, limit, call.resolve(), call.reject());
  return call;
}

PendingCall ExtractorFixture::startSearchKind(const std::string& query, const std::string& kind, double limit) {
  PendingCall call(journal_);
  extractor_.searchKind(query, kind, limit, call.resolve(), call.reject());
  return call;
}

PendingCall ExtractorFixture::startResolveList(const std::string& url, double limit) {
  PendingCall call(journal_);
  extractor_.resolveList(url, limit, call.resolve(), call.reject());
  return call;
}

// Clearing first keeps entries from an earlier call out of this call's checks.
Settlement ExtractorFixture::settle(const std::function<PendingCall()>& start) {
  fake_.clearRuns();
  journal_->clear();
  return start().wait();
}

// Dumps the value when the call was wrongly resolved, so a failure shows what came back instead.
void expectRejection(const Settlement& settlement, const std::string& code, const std::string& message) {
  EXPECT_FALSE(settlement.resolved) << "resolved with " << settlement.value.dump();
  EXPECT_EQ(settlement.code, code);
  EXPECT_EQ(settlement.message, message);
}

void expectResolution(const Settlement& settlement, const Value& expected) {
  EXPECT_TRUE(settlement.resolved) << "rejected: " << settlement.code << " " << settlement.message;
  EXPECT_EQ(settlement.value, expected);
}

}  // namespace nelm::test
