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
  // One moment of playback: the clock moves on, then a state and an info are published.
  struct Step {
    const char* label;
    std::int64_t advanceMs;
    std::optional<PlaybackState> state;
    std::optional<NowPlayingInfo> info;
    std::optional<std::int64_t> microseconds;  // what the test expects to see afterwards
  };
  void publish(const Step& step) {
    clockMicroseconds += step.advanceMs * 1000;
    if (step.state) player->setPlaybackState(*step.state);
    if (step.info) player->setMetadata(*step.info);
  }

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
      {kPlayer, "MinimumRate", "1.0"},
      {kPlayer, "MaximumRate", "1.0"},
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
  EXPECT_NE(client->changes()[3].find("'mpris:length': <int64 0>"), std::string::npos);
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
// rate 1 while Playing, standing otherwise, and never carried past the track's length.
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
  };
  for (const auto& step : steps) {
    publish(step);
    auto position = client->get(kPlayer, "Position");
    ASSERT_NE(position, nullptr) << step.label;
    EXPECT_EQ(g_variant_get_int64(position.get()), step.microseconds) << step.label;
  }
}

// A following client extrapolates Position from the last value it read while the status is
// Playing; Seeked must reach it whenever a published position is not where that puts it.
TEST_F(MprisPlayerTest, SeekedAnnouncesJumpsAndNewTracksButNotSteadyPlayback) {
  const Step steps[] = {  // with the Seeked signal each one causes
      {"first track", 0, {}, NowPlayingInfo{"Song", "Band", 300, 10}, 10000000},
      {"playing", 0, PlaybackState::playing, {}, {}},
      {"steady", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 11}, {}},
      {"0.9 s ahead of steady", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 12.9}, {}},
      {"jump forward", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 200}, 200000000},
      {"jump back", 500, {}, NowPlayingInfo{"Song", "Band", 300, 5}, 5000000},
      {"steady after the jump", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 6}, {}},
      {"paused", 0, PlaybackState::paused, {}, {}},
      {"paused: the position stands still", 5000, {}, NowPlayingInfo{"Song", "Band", 300, 6}, {}},
      {"paused: moved 1.5 s", 0, {}, NowPlayingInfo{"Song", "Band", 300, 7.5}, 7500000},
      {"playing again", 0, PlaybackState::playing, {}, {}},
      {"steady from the paused position", 2000, {}, NowPlayingInfo{"Song", "Band", 300, 9.5}, {}},
      {"1.25 s behind steady", 1000, {}, NowPlayingInfo{"Song", "Band", 300, 9.25}, 9250000},
      {"another track where steady playback would be", 1000, {}, NowPlayingInfo{"Next", "Band", 100, 10.25}, 10250000},
      {"steady on the new track", 1000, {}, NowPlayingInfo{"Next", "Band", 100, 11.25}, {}},
  };
  std::vector<std::int64_t> expected;
  for (const auto& step : steps) {
    publish(step);
    if (step.microseconds) expected.push_back(*step.microseconds);
  }
  // A last jump that must arrive proves that no stray Seeked is still on its way.
  player->setMetadata({"Next", "Band", 100, 777});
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
