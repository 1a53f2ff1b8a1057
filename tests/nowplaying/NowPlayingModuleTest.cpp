// The NowPlaying module in this process, with no session bus at all (as on a bare console).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "Framework/ModuleExportTable.h"
#include "Native/NowPlaying.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NowPlayingInfoCenter.h"
#include "Platform/RemoteCommandCenter.h"
#include "tests/support/TestSupport.h"

namespace nelm {
namespace {

// No bus for this whole program: no address, no X display to autolaunch one, no runtime bus.
test::TempDir runtimeDir;
// These objects live at namespace scope, so the environment is changed before any test starts and
// stays that way for the whole program. std::nullopt leaves the variable unset, and
// XDG_RUNTIME_DIR points at an empty temporary directory that holds no bus socket.
test::ScopedEnv noBusAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
test::ScopedEnv emptyRuntimeDir("XDG_RUNTIME_DIR", runtimeDir.path());

// Stores each event it is sent, in arrival order, as a Value with "module", "event" and "body"
// keys. The mutex guards the list between the sending side and the test's reads.
class RecordingSink : public EventSink {
 public:
  // A missing body is stored as a default Value, so every record has the same three keys.
  void sendEvent(const std::string& module, const std::string& name, const std::optional<Value>& body) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Value{{"module", module}, {"event", name}, {"body", body ? *body : Value()}});
  }
  // Returns a copy taken under the lock, so callers can walk it while more events arrive.
  std::vector<Value> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The "command" texts of the events so far; every body must hold exactly that one key.
  std::vector<std::string> commands() {
    std::vector<std::string> texts;
    for (const auto& event : events()) {
      EXPECT_EQ(event["module"], "NowPlaying");
      EXPECT_EQ(event["event"], "onRemoteCommand");
      EXPECT_EQ(event["body"].size(), 1u) << event.dump();
      // An event without a "command" key still adds "(none)". It then shows up as a wrong entry
      // instead of silently shortening the list.
      texts.push_back(event["body"].value("command", "(none)"));
    }
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<Value> events_;
};

// Each test finds the module by name in the registry, as the framework would, creates a fresh
// instance and attaches it as "NowPlaying" to a sink of its own.
class NowPlayingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ModuleClass* moduleClass = ModuleRegistry::shared().find("NowPlaying");
    ASSERT_NE(moduleClass, nullptr);
    // The cast yields null if the created module is not an EventModule, and the next assertion
    // reports that.
    module = std::dynamic_pointer_cast<EventModule>(moduleClass->create());
    ASSERT_NE(module, nullptr);
    module->attach("NowPlaying", sink);
  }

  // Posts "NelmTransport" and runs the main queue until the observers have run.
  void postTransport(std::optional<Value> object) {
    NotificationCenter::defaultCenter().post("NelmTransport", std::move(object));
    settleMainQueue();
  }
  void settleMainQueue() {
    bool settled = false;
    // The main queue runs its blocks in order, so once this marker has run, every block queued
    // before it has run too. runMainLoopUntil returns false if that never happens, which fails the
    // test.
    MainQueue::async([&] { settled = true; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return settled; }));
  }

  // Declared first, so it is built before the sink and the module and torn down after them.
  test::MainThreadScope mainThread;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<EventModule> module;
};

TEST_F(NowPlayingTest, ExportsItsTableForTheScriptSide) {
  const ModuleClass* moduleClass = ModuleRegistry::shared().find("NowPlaying");
  EXPECT_TRUE(moduleClass->needsMainThreadSetup);
  EXPECT_TRUE(moduleClass->isEventModule);
  EXPECT_EQ(module->eventNames(), std::vector<std::string>{"onRemoteCommand"});
  // Index 0 is setInfo, taking two texts and two numbers; index 1 is setPlaybackState, taking one
  // boolean. Neither hands the script side a promise.
  ASSERT_EQ(moduleClass->table.methods.size(), 2u);
  EXPECT_EQ(moduleClass->scriptName(0), "setInfo");
  EXPECT_EQ(moduleClass->signatures[0].args,
            (std::vector<ArgType>{ArgType::text, ArgType::text, ArgType::number, ArgType::number}));
  EXPECT_EQ(moduleClass->scriptName(1), "setPlaybackState");
  EXPECT_EQ(moduleClass->signatures[1].args, std::vector<ArgType>{ArgType::boolean});
  for (const auto& signature : moduleClass->signatures) EXPECT_FALSE(signature.isPromise);
}

TEST_F(NowPlayingTest, TransportTextsAreRelayedUnchangedAndOtherObjectsIgnored) {
  // Objects are only relayed while there is a listener, so one is added before any case is posted.
  module->addListener();
  struct Case {
    std::optional<Value> object;
    std::vector<std::string> expected;
  } cases[] = {
      {Value("next"), {"next"}},
      {Value("toggle"), {"toggle"}},
      {Value("previous"), {"previous"}},
      {Value("rewind-all-the-way"), {"rewind-all-the-way"}},
      {Value(""), {""}},
      {std::nullopt, {}},
      {Value(42), {}},
      {Value(true), {}},
      {Value(nullptr), {}},
      {Value{{"command", "next"}}, {}},
      {Value::array({"next"}), {}},
  };
  for (const auto& c : cases) {
    // The sink keeps every event across cases, so the size before each post marks where this
    // case's events begin. For example, after the first case one command is recorded, so the
    // second case must add exactly {"toggle"} after it.
    auto before = sink->commands().size();
    postTransport(c.object);
    auto all = sink->commands();
    std::vector<std::string> added(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(added, c.expected) << (c.object ? c.object->dump() : "no object");
  }
}

TEST_F(NowPlayingTest, RemoteCommandsSendTheirTextAndAlwaysSucceed) {
  struct Case {
    RemoteCommand command;
    const char* text;
  } cases[] = {
      {RemoteCommand::play, "play"},
      {RemoteCommand::pause, "pause"},
      {RemoteCommand::togglePlayPause, "toggle"},
      {RemoteCommand::nextTrack, "next"},
      {RemoteCommand::previousTrack, "previous"},
  };
  auto& center = RemoteCommandCenter::shared();
  // Before the first listener: nothing is sent, the system still hears success.
  for (const auto& c : cases) EXPECT_EQ(center.handle(c.command), RemoteCommandHandlerStatus::success) << c.text;
  postTransport(Value("next"));
  EXPECT_TRUE(sink->events().empty());

  // From here on, each handled command sends its text in the order handled and still answers
  // success.
  module->addListener();
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(center.handle(c.command), RemoteCommandHandlerStatus::success) << c.text;
    expected.push_back(c.text);
  }
  EXPECT_EQ(sink->commands(), expected);

  // After the last listener is gone: silence again, still success.
  module->removeListener();
  for (const auto& c : cases) EXPECT_EQ(center.handle(c.command), RemoteCommandHandlerStatus::success) << c.text;
  postTransport(Value("toggle"));
  EXPECT_EQ(sink->commands(), expected);
}

TEST_F(NowPlayingTest, AGoneModuleIsNotKeptAliveAndSendsNothing) {
  module->addListener();
  // The weak pointer expires on reset only if no command handler or notification observer kept a
  // strong reference to the module.
  std::weak_ptr<EventModule> weak = module;
  module.reset();
  EXPECT_TRUE(weak.expired()) << "the command handlers or the observer hold the module";
  EXPECT_EQ(RemoteCommandCenter::shared().handle(RemoteCommand::nextTrack), RemoteCommandHandlerStatus::success);
  postTransport(Value("next"));
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(NowPlayingTest, SettersApplyInCallOrderWithoutABusAndLogOnce) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  // Each log line written while the capture lives is appended under the lock, which the later
  // reads also take.
  Log::Capture capture([&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
  });
  // A dynamic_cast to a reference throws std::bad_cast, rather than yielding null, if the module
  // is not a NowPlaying.
  auto& nowPlaying = dynamic_cast<NowPlaying&>(*module);
  // The framework calls from the method queue, never from the main thread.
  std::thread caller([&] {
    nowPlaying.setInfo("Song", "Singer", 100, 20);
    // This second call is the one that must win: its empty title, NaN duration and negative
    // position are kept exactly as given.
    nowPlaying.setInfo("", "Band", std::numeric_limits<double>::quiet_NaN(), -4);
    nowPlaying.setPlaybackState(true);
    nowPlaying.setPlaybackState(false);
  });
  caller.join();
  // The checks below only hold once the main queue has run what the setters left on it.
  settleMainQueue();
  // The last call of each setter wins, its values unchanged, though no bus shows them.
  const auto& center = NowPlayingInfoCenter::defaultCenter();
  ASSERT_TRUE(center.nowPlayingInfo());
  EXPECT_EQ(center.nowPlayingInfo()->title, "");
  EXPECT_EQ(center.nowPlayingInfo()->artist, "Band");
  EXPECT_TRUE(std::isnan(center.nowPlayingInfo()->duration));
  EXPECT_EQ(center.nowPlayingInfo()->position, -4);
  EXPECT_EQ(center.playbackState(), PlaybackState::paused);

  // The failed connect says so once.
  ASSERT_TRUE(test::runMainLoopUntil([&] {
    // Runs the main loop for up to 30 s, until the failed connect has written its line.
    std::lock_guard lock(linesMutex);
    return !lines.empty();
  }, std::chrono::seconds(30)));
  // Setters called after the failed connect still apply. The count of one line below shows that
  // the failure was not logged again.
  nowPlaying.setInfo("Later", "Band", 1, 0);
  nowPlaying.setPlaybackState(true);
  settleMainQueue();
  EXPECT_EQ(center.nowPlayingInfo()->title, "Later");
  EXPECT_EQ(center.playbackState(), PlaybackState::playing);
  {
    std::lock_guard lock(linesMutex);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with a start of 0 can only match at the beginning, so this checks that the line starts
    // with the prefix.
    EXPECT_EQ(lines[0].rfind("[Nelm] media controls — no session bus: ", 0), 0u) << lines[0];
  }
  module->addListener();
  // Commands still relay without a bus.
  EXPECT_EQ(RemoteCommandCenter::shared().handle(RemoteCommand::play), RemoteCommandHandlerStatus::success);
  EXPECT_EQ(sink->commands(), std::vector<std::string>{"play"});
}

}  // namespace
}  // namespace nelm
