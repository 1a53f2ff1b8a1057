// How the engine starts: where its library is loaded when the script side first reaches the
// player, and the name under which the sound server lists its stream.
//
// This program records every dlopen the process makes (the definition below takes precedence over
// the C library's for the core library's calls), so it keeps these cases to themselves.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Bridge.h"
#include "Platform/ChildProcess.h"
#include "tests/player/PlayerTestSupport.h"

namespace {

struct LibraryLoad {
  std::string name;
  std::thread::id thread;
};

std::mutex& loadsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<LibraryLoad>& loads() {
  static std::vector<LibraryLoad> list;
  return list;
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  if (file) {
    std::lock_guard lock(loadsMutex());
    loads().push_back({file, std::this_thread::get_id()});
  }
  return next(file, mode);
}

namespace nelm::test {
namespace {

class ReturnRecorder : public BridgeDelegate {
 public:
  void promiseSettled(std::uint64_t, const Settlement&) override {}
  void methodReturned(std::uint64_t callId) override {
    std::lock_guard lock(mutex_);
    returned_.push_back(callId);
  }
  void eventSent(const std::string&, const std::string&, const std::optional<Value>&) override {}
  bool hasReturned(std::uint64_t callId) {
    std::lock_guard lock(mutex_);
    return std::find(returned_.begin(), returned_.end(), callId) != returned_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> returned_;
};

// The page's calls arrive on the main thread; loading the engine library there would freeze the
// window for as long as the load takes (a second or more on a cold start).
TEST(PlayerStart, FirstCallLoadsTheEngineLibraryOffTheMainThread) {
  MainThreadScope mainThread;
  ReturnRecorder delegate;
  Bridge bridge(delegate);
  ASSERT_FALSE(bridge.call(1, "Player", "setVolume", Value::array({0.5})));
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate.hasReturned(1); }, std::chrono::seconds(60)));

  std::lock_guard lock(loadsMutex());
  std::vector<LibraryLoad> engineLoads;
  for (const auto& load : loads()) {
    if (load.name.rfind("libmpv.so", 0) == 0) engineLoads.push_back(load);
  }
  ASSERT_FALSE(engineLoads.empty()) << "the player never loaded the engine library";
  for (const auto& load : engineLoads) EXPECT_NE(load.thread, std::this_thread::get_id()) << load.name;
}

using PlayerStream = PlayerFixture;

// The desktop's sound mixer shows each stream under its client's application name.
TEST_F(PlayerStream, SoundServerListsTheStreamUnderTheApplicationName) {
  load(tone());
  std::string listing;
  bool listed = waitUntil(
      [&] {
        auto result = runChild("/usr/bin/pactl", {"list", "sink-inputs"});
        auto* done = std::get_if<ChildResult>(&result);
        listing = done ? done->out : "";
        if (listing.find("application.name") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(listed) << "no stream reached the sound server:\n" << listing;
  EXPECT_NE(listing.find("application.name = \"Nelm\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("application.name = \"mpv\""), std::string::npos) << listing;
}

}  // namespace
}  // namespace nelm::test
