// A Player whose engine could not be created stays inert.
#include <gtest/gtest.h>

#include <thread>

#include "Native/Player.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// The factory hands back an empty MpvHandle, so the Player has no engine; every later call must do
// nothing, load must still settle by resolving with null instead of rejecting, and the recorder
// must stay empty.
TEST(PlayerWithoutEngine, EveryMethodIsInertLoadResolvesNullAndNothingIsSent) {
  int factoryCalls = 0;
  std::shared_ptr<Player> player = Player::create([&] {
    ++factoryCalls;
    return player::MpvHandle();
  });
  // Player::create runs the factory exactly once, before it returns.
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_EQ(player->mpv(), nullptr);
  auto recorder = std::make_shared<EventRecorder>();
  player->attach("Player", recorder);
  player->addListener();
  EXPECT_TRUE(player->hasListeners());

  player->enableLevels(true);
  player->setNormalize(true);
  player->setSpeed(2);
  player->setVolume(0.5);
  player->seek(1);
  player->play();
  player->pause();
  player->enableLevels(false);
  player->setNormalize(false);
  int resolvedNull = 0;
  // The reject callback fails the test, and resolvedNull is checked on the very next line, so load
  // must resolve with null before it returns.
  player->load("/nowhere.wav", 3, [&](Value value) { resolvedNull += value.is_null(); },
               [](const std::string&, const std::string&, std::optional<PlatformError>) { ADD_FAILURE(); });
  EXPECT_EQ(resolvedNull, 1);

  // Its event thread found no engine and ended: it no longer holds the module.
  std::weak_ptr<Player> released = player;
  // Dropping the only strong reference lets the Player go once its event thread has also released
  // it, which the weak pointer shows within ten seconds.
  player.reset();
  EXPECT_TRUE(waitUntil([&] { return released.expired(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(recorder->events().empty());
}

// Two adds need two removes before the flag clears, so listeners are counted rather than kept as a
// single boolean.
TEST(PlayerWithoutEngine, ListenerHooksSetAndClearTheFlag) {
  auto player = Player::create([] { return player::MpvHandle(); });
  EXPECT_FALSE(player->hasListeners());
  player->addListener();
  player->addListener();
  EXPECT_TRUE(player->hasListeners());
  player->removeListener();
  EXPECT_TRUE(player->hasListeners());
  player->removeListener();
  EXPECT_FALSE(player->hasListeners());
}

}  // namespace
}  // namespace nelm::test
