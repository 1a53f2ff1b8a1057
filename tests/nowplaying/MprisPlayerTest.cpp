// The MPRIS player in this process, on a private bus, seen by a D-Bus client.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Platform/MprisPlayer.h"
#include "tests/nowplaying/BusClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace nelm {
namespace {

using test::BusClient;
using test::trackIdIn;

constexpr const char* kBusName = "org.mpris.MediaPlayer2.nelmtest";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

std::string printed(const test::VariantPtr& value) {
  if (!value) return "(unreadable)";
  gchar* text = g_variant_print(value.get(), TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

class MprisPlayerTest : public ::testing::Test {
 protected:
  // One moment of playback: the clock moves on, then the engine's speed or a new file, a state, an
  // info and the engine's jump are published, in this order.
  struct Step {
    const char* label;
    std::int64_t advanceMs;
    std::optional<PlaybackState> state;
    std::optional<NowPlayingInfo> info;
    std::optional<std::int64_t> microseconds;  // what the test expects to see afterwards
    std::optional<double> rate = {};
    bool newTrack = false;
    std::optional<double> seek = {};  // the engine jumps there, after the info
  };
  void publish(const Step& step) {
    clockMicroseconds += step.advanceMs * 1000;
    if (step.rate) player->setRate(*step.rate);
    if (step.newTrack) player->beginTrack();
    if (step.state) player->setPlaybackState(*step.state);
    if (step.info) player->setMetadata(*step.info);
    if (step.seek) player->seeked(*step.seek);
  }
  // The printed value of a property of the Player interface.
  std::string playerProperty(const char* name) { return printed(client->get(kPlayer, name)); }

  void SetUp() override {
    player = std::make_unique<MprisPlayer>(MprisPlayer::Options{kBusName, "Nelm", "nelm-test", bus.address(),
                                                                [this] { return clockMicroseconds; }},
                                           [this](RemoteCommand command) {
                                             received.push_back(command);
                                             return RemoteCommandHandlerStatus::success;
                                           });
    client = std::make_unique<BusClient>(bus.address(), kBusName);
    // The name is taken in the background; ask until the player answers.
    bool answered = false;
    for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
      answered = client->get(kRoot, "Identity") != nullptr;
      if (!answered) test::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(answered) << "the player never appeared on the bus";
  }

  test::MainThreadScope mainThread;
  test::PrivateBus bus;
  std::int64_t clockMicroseconds = 0;  // the player's clock: moved by the test
  std::vector<RemoteCommand> received;
  std::unique_ptr<MprisPlayer> player;
  std::unique_ptr<BusClient> client;  // declared last: goes first
};

TEST_F(MprisPlayerTest, CommandMethodsReachTheHandlerAndOthersDoNothing) {
  struct Case {
    const char* interface;
    const char* method;
    GVariant* args;
    std::optional<RemoteCommand> command;
    std::string error;
  } cases[] = {
      {kPlayer, "Play", nullptr, RemoteCommand::play, ""},
      {kPlayer, "Pause", nullptr, RemoteCommand::pause, ""},
      {kPlayer, "PlayPause", nullptr, RemoteCommand::togglePlayPause, ""},
      {kPlayer, "Next", nullptr, RemoteCommand::nextTrack, ""},
      {kPlayer, "Previous", nullptr, RemoteCommand::previousTrack, ""},
      {kPlayer, "Stop", nullptr, {}, ""},
      {kPlayer, "Seek", g_variant_new("(x)", gint64{5000000}), {}, ""},
      {kPlayer, "SetPosition", g_variant_new("(ox)", "/nelm/track/t0", gint64{0}), {}, ""},
      {kPlayer, "OpenUri", g_variant_new("(s)", "https://example.invalid/a.m4a"), {},
       "org.freedesktop.DBus.Error.NotSupported"},
      {kRoot, "Raise", nullptr, {}, ""},
      {kRoot, "Quit", nullptr, {}, ""},
  };
  for (const auto& c : cases) {
    received.clear();
    EXPECT_EQ(client->call(c.interface, c.method, c.args), c.error) << c.method;
    std::vector<RemoteCommand> expected;
    if (c.command) expected.push_back(*c.command);
    EXPECT_EQ(received, expected) << c.method;
  }
  // Properties are read-only: a client cannot change what the script side published.
  EXPECT_EQ(client->call("org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_double(0.5))),
            "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(MprisPlayerTest, CapabilitiesAndEmptyValuesCarryTheirTypes) {
  struct Case {
    const char* interface;
    const char* property;
    const char* value;
  } cases[] = {
      {kRoot, "Identity", "'Nelm'"},
      {kRoot, "DesktopEntry", "'nelm-test'"},
      {kRoot, "CanQuit", "false"},
      {kRoot, "CanRaise", "false"},
      {kRoot, "HasTrackList", "false"},
      {kRoot, "SupportedUriSchemes", "@as []"},
      {kRoot, "SupportedMimeTypes", "@as []"},
      {kPlayer, "CanPlay", "true"},
      {kPlayer, "CanPause", "true"},
      {kPlayer, "CanGoNext", "true"},
      {kPlayer, "CanGoPrevious", "true"},
      {kPlayer, "CanControl", "true"},
      {kPlayer, "CanSeek", "false"},
      {kPlayer, "Metadata", "@a{sv} {}"},
      {kPlayer, "PlaybackStatus", "'Stopped'"},
      {kPlayer, "Position", "int64 0"},
      {kPlayer, "Rate", "1.0"},
      {kPlayer, "MinimumRate", "0.25"},
      {kPlayer, "MaximumRate", "4.0"},
      {kPlayer, "Volume", "1.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printed(client->get(c.interface, c.property)), c.value) << c.property;
  }
}

TEST_F(MprisPlayerTest, EveryChangeIsAnnouncedAndOnlyChanges) {
  player->setMetadata({"Song", "Band", 200, 10});
  ASSERT_TRUE(client->waitForChanges(1));
  EXPECT_NE(client->changes()[0].find("'xesam:title': <'Song'>"), std::string::npos) << client->changes()[0];
  EXPECT_NE(client->changes()[0].find("'mpris:length': <int64 200000000>"), std::string::npos);

  player->setMetadata({"Song", "Band", 200, 42});  // only the position moves: no signal
  player->setPlaybackState(PlaybackState::playing);
  player->setPlaybackState(PlaybackState::playing);  // unchanged: no signal
  player->setPlaybackState(PlaybackState::paused);
  player->setMetadata({"Next song", "", 0, 0});
  ASSERT_TRUE(client->waitForChanges(4));
  // A sentinel change proves no stray signal is still on its way.
  player->setPlaybackState(PlaybackState::playing);
  ASSERT_TRUE(client->waitForChanges(5));
  ASSERT_EQ(client->changes().size(), 5u);
  EXPECT_EQ(client->changes()[1], "{'PlaybackStatus': <'Playing'>}");
  EXPECT_EQ(client->changes()[2], "{'PlaybackStatus': <'Paused'>}");
  EXPECT_NE(client->changes()[3].find("'xesam:title': <'Next song'>"), std::string::npos);
  EXPECT_EQ(client->changes()[3].find("mpris:length"), std::string::npos) << "a length not known yet is left out";
  EXPECT_EQ(client->changes()[4], "{'PlaybackStatus': <'Playing'>}");
}

TEST_F(MprisPlayerTest, PositionFollowsTheLastInfoAndOddNumbersStayReadable) {
  player->setMetadata({"Song", "Band", 200, 42.5});
  EXPECT_EQ(printed(client->get(kPlayer, "Position")), "int64 42500000");

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  player->setMetadata({"Odd", "Band", kNaN, -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(printed(client->get(kPlayer, "Position")), "int64 0");
  std::string metadata = printed(client->get(kPlayer, "Metadata"));
  EXPECT_NE(metadata.find("'xesam:title': <'Odd'>"), std::string::npos) << metadata;
  EXPECT_EQ(metadata.find("mpris:length"), std::string::npos) << metadata;
}

// Position is an elapsed time as the platform reads one: the last published position moved on at
// the engine's rate while Playing, standing otherwise, and never carried past the track's length.
TEST_F(MprisPlayerTest, PositionMovesWhilePlayingAndStandsOtherwise) {
  const Step steps[] = {  // with the position read afterwards
      {"published before any state", 0, {}, NowPlayingInfo{"Song", "Band", 300, 10}, 10000000},
      {"stopped: stands", 2000, {}, {}, 10000000},
      {"playing", 0, PlaybackState::playing, {}, 10000000},
      {"1.5 s of playing", 1500, {}, {}, 11500000},
      {"5 s more", 5000, {}, {}, 16500000},
      {"paused", 0, PlaybackState::paused, {}, 16500000},
      {"paused: stands", 5000, {}, {}, 16500000},
      {"playing again", 250, PlaybackState::playing, {}, 16500000},
      {"from where it paused", 250, {}, {}, 16750000},
      {"published anew", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 18}, 18000000},
      {"from the new position", 100, {}, {}, 18100000},
      {"near the end", 0, {}, NowPlayingInfo{"Song", "Band", 300, 298}, 298000000},
      {"held at the length", 5000, {}, {}, 300000000},
      {"length not known yet", 0, {}, NowPlayingInfo{"Next", "Band", 0, 3}, 3000000},
      {"moves without an end", 2000, {}, {}, 5000000},
      {"published past the end", 0, {}, NowPlayingInfo{"Next", "Band", 10, 12}, 12000000},
      {"stands where it was published", 1000, {}, {}, 12000000},
      {"a track at 2x", 0, {}, NowPlayingInfo{"Fast", "Band", 300, 20}, 20000000, 2.0, true},
      {"moves at 2x", 1500, {}, {}, 23000000},
      {"half speed from here", 0, {}, {}, 23000000, 0.5},
      {"moves at 0.5x", 2000, {}, {}, 24000000},
      {"paused", 0, PlaybackState::paused, {}, 24000000},
      {"paused at any speed: stands", 3000, {}, {}, 24000000, 4.0},
      {"playing at 4x", 0, PlaybackState::playing, {}, 24000000},
      {"moves at 4x", 500, {}, {}, 26000000},
      {"normal speed", 0, {}, {}, 26000000, 1.0},
      {"moves at 1x", 1000, {}, {}, 27000000},
      {"a speed past the range", 0, {}, {}, 27000000, 8.0},
      {"moves at the range's end", 500, {}, {}, 29000000},
      {"a speed that is no number", 0, {}, {}, 29000000, std::nan("")},
      {"changes nothing", 250, {}, {}, 30000000},
      {"nor does one of 0", 0, {}, {}, 30000000, 0.0},
      {"still at the range's end", 250, {}, {}, 31000000},
      {"the engine jumps", 0, {}, {}, 40000000, {}, false, 40.0},
      {"moves on from there", 250, {}, {}, 41000000},
      {"a jump counted from the end is placed by the next info", 250, {}, {}, 42000000, {}, false, -3.0},
  };
  for (const auto& step : steps) {
    publish(step);
    auto position = client->get(kPlayer, "Position");
    ASSERT_NE(position, nullptr) << step.label;
    EXPECT_EQ(g_variant_get_int64(position.get()), step.microseconds) << step.label;
  }
}

TEST_F(MprisPlayerTest, RateIsTheEnginesSpeedWithinItsRangeAndAnnounced) {
  struct Case {
    double rate;
    const char* shown;
    const char* announced;  // null: no signal
  } cases[] = {
      {2, "2.0", "{'Rate': <2.0>}"},     {2, "2.0", nullptr},   {0.75, "0.75", "{'Rate': <0.75>}"},
      {0, "0.75", nullptr},              {-1, "0.75", nullptr}, {std::nan(""), "0.75", nullptr},
      {0.1, "0.25", "{'Rate': <0.25>}"}, {100, "4.0", "{'Rate': <4.0>}"}, {1, "1.0", "{'Rate': <1.0>}"},
  };
  size_t signals = 0;
  for (const auto& c : cases) {
    player->setRate(c.rate);
    EXPECT_EQ(playerProperty("Rate"), c.shown) << c.rate;
    if (c.announced) {
      ASSERT_TRUE(client->waitForChanges(++signals)) << c.rate;
      EXPECT_EQ(client->changes().back(), c.announced);
    }
  }
  // A sentinel change proves no stray signal is still on its way.
  player->setPlaybackState(PlaybackState::playing);
  ASSERT_TRUE(client->waitForChanges(signals + 1));
  EXPECT_EQ(client->changes().size(), signals + 1);
  EXPECT_EQ(playerProperty("MinimumRate"), "0.25");
  EXPECT_EQ(playerProperty("MaximumRate"), "4.0");
}

// One track keeps one id through every change of its metadata; each file the engine is handed
// starts a new track with a new id, also the same file again. A restart is no new track.
TEST_F(MprisPlayerTest, EachTrackHasOneIdFromItsStart) {
  player->beginTrack();
  player->setMetadata({"Song", "Band", 0, 0});      // the length not known yet
  player->setMetadata({"Song", "Band", 200, 0.3});  // now it is
  player->setMetadata({"Song", "Band", 200, 5});    // only the position moves: no signal
  player->setMetadata({"Song", "Band", 200, 0});    // a restart: the same track
  player->beginTrack();
  player->setMetadata({"Song", "Band", 200, 0});  // the same file again
  player->setMetadata({"Song (live)", "Band", 200, 1});
  player->setPlaybackState(PlaybackState::playing);  // a sentinel: nothing else is on its way
  ASSERT_TRUE(client->waitForChanges(5));
  const auto& changes = client->changes();
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0].find("mpris:length"), std::string::npos) << changes[0];
  EXPECT_NE(changes[1].find("'mpris:length': <int64 200000000>"), std::string::npos) << changes[1];
  EXPECT_NE(changes[3].find("'xesam:title': <'Song (live)'>"), std::string::npos) << changes[3];
  const std::string first = trackIdIn(changes[0]);
  const std::string second = trackIdIn(changes[2]);
  EXPECT_FALSE(first.empty()) << changes[0];
  EXPECT_EQ(trackIdIn(changes[1]), first) << "the length that became known started another track";
  EXPECT_NE(second, first) << "the same file played again kept the track id";
  EXPECT_FALSE(second.empty()) << changes[2];
  EXPECT_EQ(trackIdIn(changes[3]), second);
  EXPECT_EQ(changes[4], "{'PlaybackStatus': <'Playing'>}");
}

// A following client extrapolates Position from the last value it read at Rate while the status
// is Playing; Seeked tells it what it cannot foresee, the engine's jumps and a new track's late
// start, and nothing else: whatever only corrects the extrapolation goes out without it.
TEST_F(MprisPlayerTest, SeekedAnnouncesTheEnginesJumpsButNoCorrection) {
  const Step steps[] = {  // with the Seeked signal each one causes
      {"first track, starting late", 0, {}, NowPlayingInfo{"Song", "Band", 300, 10}, 10000000, {}, true},
      {"playing", 0, PlaybackState::playing, {}, {}},
      {"steady", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 11}, {}},
      {"1.5 s ahead: a correction", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 13.5}, {}},
      {"the engine jumps forward", 1000, {}, {}, 200000000, {}, false, 200.0},
      {"and the script side says so", 0, {}, NowPlayingInfo{"Song", "Band", 300, 200}, {}},
      {"the script side tells of a jump first", 500, {}, NowPlayingInfo{"Song", "Band", 300, 5}, {}},
      {"then the engine", 0, {}, {}, 5000000, {}, false, 5.0},
      {"steady after the jump", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 6}, {}},
      {"paused", 0, PlaybackState::paused, {}, {}},
      {"paused: the position stands still", 5000, {}, NowPlayingInfo{"Song", "Band", 300, 6}, {}},
      {"paused: the engine stopped a moment later", 0, {}, NowPlayingInfo{"Song", "Band", 300, 6.2}, {}},
      {"paused: the engine jumps", 0, {}, {}, 7500000, {}, false, 7.5},
      {"playing again", 0, PlaybackState::playing, {}, {}},
      {"a stalled stream catches up", 4000, {}, NowPlayingInfo{"Song", "Band", 300, 9}, {}},
      {"twice as fast", 0, {}, {}, {}, 2.0},
      {"steady at 2x", 2500, {}, NowPlayingInfo{"Song", "Band", 300, 14}, {}},
      {"a jump counted from the end", 1000, {}, {}, {}, {}, false, -10.0},
      {"placed by the next info", 0, {}, NowPlayingInfo{"Song", "Band", 300, 290}, 290000000},
      {"a restart", 1000, {}, {}, 0, {}, false, 0.0},
      {"another track at its start", 1000, {}, NowPlayingInfo{"Next", "Band", 100, 0}, {}, {}, true},
      {"steady on the new track", 1000, {}, NowPlayingInfo{"Next", "Band", 100, 2}, {}},
      {"a jump left to the next info", 0, {}, {}, {}, {}, false, -5.0},
      {"the same file again at its start", 3000, {}, NowPlayingInfo{"Next", "Band", 100, 0.1}, {}, {}, true},
      {"a new track starting late", 0, {}, NowPlayingInfo{"Next", "Band", 100, 30}, 30000000, {}, true},
  };
  std::vector<std::int64_t> expected;
  for (const auto& step : steps) {
    publish(step);
    if (step.microseconds) expected.push_back(*step.microseconds);
  }
  // A last jump that must arrive proves that no stray Seeked is still on its way.
  player->seeked(777);
  expected.push_back(777000000);
  ASSERT_TRUE(client->waitForSeeks(expected.size()));
  EXPECT_EQ(client->seeks(), expected);
}

TEST(MprisPlayerWithoutBus, LogsOneLineAndKeepsWorking) {
  test::MainThreadScope mainThread;
  std::vector<std::string> lines;
  Log::Capture capture([&](const std::string& line) { lines.push_back(line); });
  {
    MprisPlayer player({kBusName, "Nelm", "nelm-test", "unix:path=/nonexistent/nelm-test-bus", {}},
                       [](RemoteCommand) { return RemoteCommandHandlerStatus::success; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !lines.empty(); }));
    player.setMetadata({"Song", "Band", 1, 0});
    player.setPlaybackState(PlaybackState::playing);
    bool settled = false;
    MainQueue::async([&] { settled = true; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return settled; }));
    EXPECT_FALSE(player.isConnected());
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Nelm] media controls — ", 0), 0u) << lines[0];
}

// The connections waiting for `name` on the bus, its owner first; none when nobody holds it.
std::vector<std::string> queuedOwners(GDBusConnection* connection, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListQueuedOwners", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  std::vector<std::string> owners;
  if (!reply) {
    g_error_free(error);  // org.freedesktop.DBus.Error.NameHasNoOwner
    return owners;
  }
  GVariantIter* iter = nullptr;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &owner)) owners.emplace_back(owner);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return owners;
}

TEST(MprisPlayerLifetime, DestroyedBeforeTheBusAnswersTouchesNothing) {
  test::MainThreadScope mainThread;
  test::PrivateBus bus;
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, void (*)(gpointer)> observer(test::connectToBus(bus.address(), &error),
                                                               g_object_unref);
  ASSERT_TRUE(observer) << error->message;
  for (int round = 0; round < 20; ++round) {
    MprisPlayer player({kBusName, "Nelm", "nelm-test", bus.address(), {}},
                       [](RemoteCommand) { return RemoteCommandHandlerStatus::success; });
  }
  // Cancelled connects still finish on the main context; they must find nothing to touch and take
  // no name. A player made after them is connected once they have all been answered.
  {
    MprisPlayer live({kBusName, "Nelm", "nelm-test", bus.address(), {}},
                     [](RemoteCommand) { return RemoteCommandHandlerStatus::success; });
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return live.isConnected() && !queuedOwners(observer.get(), kBusName).empty(); },
        std::chrono::seconds(30)));
    test::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(queuedOwners(observer.get(), kBusName).size(), 1u) << "only the live player asks for the name";
  }
  // Once the live player is gone, nobody holds the name.
  EXPECT_TRUE(test::runMainLoopUntil([&] { return queuedOwners(observer.get(), kBusName).empty(); },
                                     std::chrono::seconds(30)));
}

}  // namespace
}  // namespace nelm
