// How the engine starts: where its library is loaded when the script side first reaches the
// player, and the names and icon under which the sound server lists its stream.
//
// This program records every dlopen the process makes (the definition below takes precedence over
// the C library's for the core library's calls), so it keeps these cases to themselves.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "Framework/Bridge.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "Platform/NowPlayingInfoCenter.h"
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

// The sound server's listing of this process's streams.
std::string sinkInputs() {
  auto result = runChild("/usr/bin/pactl", {"list", "sink-inputs"});
  auto* done = std::get_if<ChildResult>(&result);
  return done ? done->out : "";
}

// The value of `key` in a pactl listing, or "".
std::string listedValue(const std::string& listing, const std::string& key) {
  std::string start = key + " = \"";
  auto at = listing.find(start);
  if (at == std::string::npos) return "";
  at += start.size();
  return listing.substr(at, listing.find("\"\n", at) - at);
}

// Standard error of this process goes to a file while it lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(std::string path) : path_(std::move(path)) {
    saved_ = ::dup(STDERR_FILENO);
    int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return files::readFile(path_).value_or(""); }

 private:
  std::string path_;
  int saved_ = -1;
};

// The mixer lists the stream under the track's title as the page shows it (the title the page
// gives the system's now-playing display), not the file's name with " - mpv", and with the
// application's own icon. On a machine without PipeWire (as here) opening the sound output says
// nothing about PipeWire.
TEST_F(PlayerStream, TheStreamCarriesTheNowPlayingTitleAndTheApplicationsIconQuietly) {
  MainThreadScope mainThread;
  std::string song = media_ / "song-file.wav";
  ASSERT_TRUE(writeTone(song, 40));
  std::string listing;
  std::string noise;
  {
    CapturedStandardError captured(media_ / "stderr.txt");
    load(song);
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo({"Morning Walk", "Someone", 40, 0});
    // Well within the song's length: what the listing says at the end is the stream's.
    runMainLoopUntil(
        [&] {
          listing = sinkInputs();
          if (listedValue(listing, "media.name") == "Morning Walk") return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return false;
        },
        std::chrono::seconds(15));
    noise = captured.text();
  }
  EXPECT_EQ(listedValue(listing, "media.name"), "Morning Walk") << listing;
  std::string icon = listedValue(listing, "media.icon_name");
  EXPECT_EQ(icon, build::kIconName) << listing;
  EXPECT_TRUE(files::exists(std::string(NELM_TEST_BINARY_DIR) + "/resources/icons/hicolor/scalable/apps/" + icon + ".svg"))
      << "no icon named \"" << icon << "\" among the application's icons";
  EXPECT_EQ(noise.find("pipewire"), std::string::npos) << noise;
  EXPECT_EQ(noise.find("client.conf"), std::string::npos) << noise;

  // The next track's title replaces it.
  NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo({"Evening Run", "Someone", 40, 0});
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        listing = sinkInputs();
        return listedValue(listing, "media.name") == "Evening Run";
      },
      std::chrono::seconds(15)))
      << listing;
}

}  // namespace
}  // namespace nelm::test
