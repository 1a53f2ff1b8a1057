#pragma once
// Modules registered only inside the framework tests.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ModuleExportTable.h"
#include "Platform/Dispatch.h"

namespace nelm::test {

// Records every call it receives and the thread it ran on.
class Probe : public UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }

  void echo(const std::string& text, double number, bool flag, ResolveCallback resolve, RejectCallback) {
    record("echo:" + text);
    resolve(Value{{"text", text}, {"number", number}, {"flag", flag}});
  }
  void fail(ResolveCallback, RejectCallback reject) {
    record("fail");
    reject("probe_failed", "it failed", PlatformError{"POSIX", 5, "Input/output error"});
  }
  void note(const std::string& text) {
    record("note:" + text);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool ranOnMainThread() const { return ranOnMain_; }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void record(std::string call) {
    if (MainQueue::isMainThread()) ranOnMain_ = true;
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
  std::atomic<bool> ranOnMain_{false};
};

// An event module that asks to be created on the main thread.
class Beacon : public EventModule {
 public:
  static bool needsMainThreadSetup() { return true; }
  Beacon() : createdOnMainThread(MainQueue::isMainThread()) {}

  std::vector<std::string> eventNames() const override { return {"onPing", "onBare"}; }
  void ping(double n) { emitEvent("onPing", Value{{"n", n}}); }

  const bool createdOnMainThread;
  std::atomic<int> firstAdded{0};
  std::atomic<int> lastRemoved{0};

 protected:
  void firstListenerAdded() override { ++firstAdded; }
  void lastListenerRemoved() override { ++lastRemoved; }
};

// An event module that may be created on any thread and whose creation waits until the test opens
// its gate (up to ten seconds), so a test can queue calls while the creation is still running.
class Latecomer : public EventModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  // Opened once by the test; the one instance a test creates goes through it.
  static Semaphore& gate();
  // Set at the end of the constructor; any thread.
  static std::atomic<bool>& created();

  Latecomer()
      : createdOn(std::this_thread::get_id()),
        createdOnMainThread(MainQueue::isMainThread()),
        gateOpened(gate().waitFor(std::chrono::seconds(10))) {
    created() = true;
  }

  std::vector<std::string> eventNames() const override { return {"onNote"}; }
  void note(const std::string& text) {
    std::lock_guard lock(mutex_);
    calls_.push_back({text, std::this_thread::get_id()});
  }

  struct Call {
    std::string text;
    std::thread::id thread;
  };
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  const std::thread::id createdOn;
  const bool createdOnMainThread;
  const bool gateOpened;

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace nelm::test
