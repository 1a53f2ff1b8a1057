// nelm-host on a private session bus, driven by the real playerctl as a desktop would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "BuildConfig.h"
#include "Platform/ChildProcess.h"
#include "tests/nowplaying/BusClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace nelm {
namespace {

constexpr const char* kBusName = "org.mpris.MediaPlayer2.nelm";

struct Verb {
  const char* playerctl;
  const char* command;
};
// Each desktop command with the text the script side hears.
constexpr Verb kVerbs[] = {
    {"play-pause", "toggle"}, {"next", "next"}, {"previous", "previous"}, {"play", "play"}, {"pause", "pause"},
};

class NowPlayingHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host gets the private bus through its own environment (the test's may name another
    // bus); playerctl, run by this process, through the test's.
    host = std::make_unique<test::HostProcess>(std::vector<std::string>{},
                                               std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    busAddress = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The host takes the name in the background; wait until playerctl sees the player.
    bool found = false;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
      found = playerctl({"status"}).end.succeeded();
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(found) << "playerctl never found the player; host stderr:\n" << host->stderrText();
  }

  ChildResult playerctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--player=nelm"});
    auto result = runChild("/usr/bin/playerctl", args, ChildOptions{.timeout = std::chrono::seconds(30)});
    if (auto* error = std::get_if<LaunchError>(&result)) {
      ADD_FAILURE() << "playerctl: " << error->description;
      return {};
    }
    auto& done = std::get<ChildResult>(result);
    while (!done.out.empty() && done.out.back() == '\n') done.out.pop_back();
    return done;
  }

  // Polls playerctl with `args` until it prints `expected` (the setters apply asynchronously).
  ::testing::AssertionResult eventuallyPrints(const std::vector<std::string>& args, const std::string& expected) {
    std::string last;
    for (int attempt = 0; attempt < 100; ++attempt) {
      last = playerctl(args).out;
      if (last == expected) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::testing::AssertionFailure() << "playerctl " << args[0] << " printed \"" << last << "\"";
  }

  void call(const std::string& method, Value args) { callModule("NowPlaying", method, std::move(args)); }
  void callModule(const std::string& module, const std::string& method, Value args) {
    std::uint64_t id = nextId++;
    host->send(Value{{"id", id}, {"module", module}, {"method", method}, {"args", std::move(args)}});
    auto answer = host->answerTo(id);
    ASSERT_TRUE(answer && answer->value("done", false)) << (answer ? answer->dump() : "no answer");
  }

  // The "onRemoteCommand" texts written since the last call, in order. A method call behind
  // them proves every earlier line has been read: the host writes each event before the bus
  // call that caused it is answered.
  std::vector<std::string> commandsSoFar() {
    call("setPlaybackState", Value::array({false}));
    std::vector<std::string> texts;
    for (size_t i = seen; i < host->skipped().size(); ++i) {
      const Value& line = host->skipped()[i];
      if (line.value("event", "") != "onRemoteCommand") continue;
      EXPECT_EQ(line["module"], "NowPlaying");
      EXPECT_EQ(line["body"].size(), 1u) << line.dump();
      texts.push_back(line["body"].value("command", "(none)"));
    }
    seen = host->skipped().size();
    return texts;
  }

  void listen(bool on) {
    host->send(Value{{on ? "listen" : "unlisten", "NowPlaying"}});
    commandsSoFar();  // the method queue runs the listener change before this call
  }

  test::PrivateBus bus;
  test::TempDir dataHome;
  test::ScopedEnv dataEnv{"XDG_DATA_HOME", dataHome.path()};
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::ScopedEnv> busAddress;
  std::uint64_t nextId = 1;
  size_t seen = 0;

  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->closeAndWait(), 0);
    }
  }
};

TEST_F(NowPlayingHostTest, DesktopCommandsReachAListenerExactlyOnceEach) {
  listen(true);
  std::vector<std::string> expected;
  for (const auto& verb : kVerbs) {
    EXPECT_TRUE(playerctl({verb.playerctl}).end.succeeded()) << verb.playerctl;
    expected.push_back(verb.command);
  }
  EXPECT_EQ(commandsSoFar(), expected);
}

TEST_F(NowPlayingHostTest, WithoutAListenerCommandsAreDroppedButSucceed) {
  for (const auto& verb : kVerbs) EXPECT_TRUE(playerctl({verb.playerctl}).end.succeeded()) << verb.playerctl;
  EXPECT_TRUE(commandsSoFar().empty());

  listen(true);
  listen(false);
  for (const auto& verb : kVerbs) EXPECT_TRUE(playerctl({verb.playerctl}).end.succeeded()) << verb.playerctl;
  EXPECT_TRUE(commandsSoFar().empty());
}

TEST_F(NowPlayingHostTest, PlayerctlShowsTheLastInfoAndState) {
  const std::vector<std::string> format{"metadata", "--format", "{{title}}|{{artist}}|{{mpris:length}}"};
  call("setInfo", Value::array({"Song ä “quoted”", "The Band", 125.5, 42}));
  call("setPlaybackState", Value::array({false}));
  EXPECT_TRUE(eventuallyPrints(format, "Song ä “quoted”|The Band|125500000"));
  EXPECT_TRUE(eventuallyPrints({"status"}, "Paused"));
  EXPECT_TRUE(eventuallyPrints({"position"}, "42.000000"));

  call("setPlaybackState", Value::array({true}));
  EXPECT_TRUE(eventuallyPrints({"status"}, "Playing"));

  // The second call replaces the first whole; a null title arrives as the empty text, and a
  // length of 0 (not known yet) is left out.
  call("setInfo", Value::array({nullptr, "Other", 0, 0}));
  EXPECT_TRUE(eventuallyPrints(format, "|Other|"));
}

// What playerctl prints for the position, in seconds (NaN when it printed no number).
double positionSeconds(const ChildResult& printed) {
  char* end = nullptr;
  double seconds = std::strtod(printed.out.c_str(), &end);
  return end != printed.out.c_str() && printed.end.succeeded() ? seconds : std::nan("");
}

// A desktop reads the position when it wants one; while playing it must see it move, at the
// pace of the clock, and while paused stand.
TEST_F(NowPlayingHostTest, PositionMovesWhilePlayingAndStandsWhilePaused) {
  call("setInfo", Value::array({"Song", "Band", 300, 25.2}));
  call("setPlaybackState", Value::array({true}));
  ASSERT_TRUE(eventuallyPrints({"status"}, "Playing"));
  const double first = positionSeconds(playerctl({"position"}));
  ASSERT_GE(first, 25.2);
  double later = first;
  for (int attempt = 0; attempt < 100 && !(later >= first + 1); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    later = positionSeconds(playerctl({"position"}));
  }
  EXPECT_GE(later, first + 1) << "the position stood still while playing";
  EXPECT_LT(later, 300);

  call("setPlaybackState", Value::array({false}));
  ASSERT_TRUE(eventuallyPrints({"status"}, "Paused"));
  const double paused = positionSeconds(playerctl({"position"}));
  EXPECT_GE(paused, later);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(positionSeconds(playerctl({"position"})), paused) << "the position moved while paused";
}

TEST_F(NowPlayingHostTest, AnEmptyArtistIsLeftOut) {
  call("setInfo", Value::array({"Song", "", 125.5, 0}));
  EXPECT_TRUE(eventuallyPrints({"metadata", "--format", "{{title}}|{{mpris:length}}"}, "Song|125500000"));
  const std::string all = playerctl({"metadata"}).out;
  EXPECT_NE(all.find("xesam:title"), std::string::npos) << all;
  EXPECT_EQ(all.find("xesam:artist"), std::string::npos) << all;

  call("setInfo", Value::array({"Song", "Band", 125.5, 0}));
  EXPECT_TRUE(eventuallyPrints({"metadata", "xesam:artist"}, "Band"));
}

TEST_F(NowPlayingHostTest, NegativeNumbersArePublishedSafely) {
  test::MainThreadScope mainThread;
  test::BusClient client(bus.address(), kBusName);
  call("setInfo", Value::array({"Live", "Band", -1, -30}));
  // No length at all (MPRIS: unknown), and the position held at 0.
  EXPECT_TRUE(eventuallyPrints({"metadata", "--format", "{{title}}|{{mpris:length}}"}, "Live|"));
  auto position = client.get("org.mpris.MediaPlayer2.Player", "Position");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(g_variant_get_int64(position.get()), 0);
}

TEST_F(NowPlayingHostTest, DesktopEntryNamesTheDesktopFile) {
  test::MainThreadScope mainThread;
  test::BusClient client(bus.address(), kBusName);
  auto entry = client.get("org.mpris.MediaPlayer2", "DesktopEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(g_variant_get_string(entry.get(), nullptr), build::kAppId);
}

// A desktop control that follows the player extrapolates the position it last read; it hears of
// the engine's jumps through Seeked, and of nothing else: not of the script side's corrections.
TEST_F(NowPlayingHostTest, FollowingClientHearsSeekedForTheEnginesJumpsOnly) {
  test::MainThreadScope mainThread;
  test::BusClient client(bus.address(), kBusName);
  ASSERT_NE(client.get("org.mpris.MediaPlayer2", "Identity"), nullptr);  // its signal match is in place
  call("setInfo", Value::array({"Song", "Band", 300, 0}));               // a track at its start
  call("setPlaybackState", Value::array({true}));
  call("setInfo", Value::array({"Song", "Band", 300, 3}));  // a correction
  callModule("Player", "seek", Value::array({42.5}));        // the engine jumps
  call("setInfo", Value::array({"Song", "Band", 300, 42.5}));  // and the script side says so
  call("setPlaybackState", Value::array({false}));
  call("setInfo", Value::array({"Song", "Band", 300, 42.7}));  // where the engine stopped
  callModule("Player", "seek", Value::array({0}));             // a restart
  callModule("Player", "seek", Value::array({7}));             // a last jump: nothing else is on its way
  const std::vector<std::int64_t> expected{42500000, 0, 7000000};
  ASSERT_TRUE(client.waitForSeeks(expected.size())) << client.seeks().size() << " Seeked signals";
  EXPECT_EQ(client.seeks(), expected);
  EXPECT_TRUE(eventuallyPrints({"position"}, "7.000000"));
}

}  // namespace
}  // namespace nelm
