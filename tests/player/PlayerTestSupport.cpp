/*
 * Runs one Player against a real engine for each test and tears it down so that the module is
 * really released. SetUp needs the private sound server to answer, creates the Player and attaches
 * the shared recorder under the name "Player". TearDown detaches the Player, asks the engine to
 * quit and drops the fixture's own reference. It then waits for every other owner to let go. The
 * media helpers write each generated file into media_ on first use, and the engine readers query
 * properties past the Player's own API.
 */
#include "tests/player/PlayerTestSupport.h"

#include <cmath>
#include <limits>

namespace nelm::test {

void PlayerFixture::SetUp() {
  ASSERT_TRUE(sound_.ready()) << "the private PulseAudio server did not start";
  player_ = Player::create();
  ASSERT_NE(player_->mpv(), nullptr);
  player_->attach("Player", recorder_);
}

void PlayerFixture::TearDown() {
  if (!player_ || !player_->mpv()) return;
  player_->detach();
  // Taken before the reset below, so the test can still see when the last remaining owner lets go
  // of the Player.
  std::weak_ptr<Player> released = player_;
  const char* quit[] = {"quit", nullptr};
  // Sent while player_ is still held, so mpv() still names a live handle.
  mpv_command(player_->mpv(), quit);
  player_.reset();
  EXPECT_TRUE(waitUntil([&] { return released.expired(); }, std::chrono::seconds(30)))
      << "the event thread still holds the module after the engine shut down";
}

void PlayerFixture::load(const std::string& url, double startAt) {
  // Set only by a resolve with null; the callbacks capture locals by reference, so the check below
  // only passes if load settles before it returns.
  bool resolved = false;
  player_->load(
      url, startAt, [&](Value value) { resolved = value.is_null(); },
      [](const std::string& code, const std::string&, std::optional<PlatformError>) {
        ADD_FAILURE() << "load rejected with " << code;
      });
  EXPECT_TRUE(resolved) << "load must resolve null before it returns";
}

const std::string& PlayerFixture::tone() {
  // An empty path means not yet written; the path is kept even when the write fails, so a failure
  // is reported once and never retried.
  if (tone_.empty()) {
    tone_ = media_ / "tone.wav";
    EXPECT_TRUE(writeTone(tone_, 3));
  }
  return tone_;
}

const std::string& PlayerFixture::silence() {
  if (silence_.empty()) {
    silence_ = media_ / "silence.wav";
    EXPECT_TRUE(writeSilence(silence_, 3));
  }
  return silence_;
}

const std::string& PlayerFixture::noise() {
  if (noise_.empty()) {
    noise_ = media_ / "noise.wav";
    EXPECT_TRUE(writeNoise(noise_, 3));
  }
  return noise_;
}

double PlayerFixture::engineDouble(const char* name) {
  // Starts as NaN, so a read that leaves it unwritten returns NaN.
  double value = std::numeric_limits<double>::quiet_NaN();
  mpv_get_property(player_->mpv(), name, MPV_FORMAT_DOUBLE, &value);
  return value;
}

std::string PlayerFixture::engineText(const char* name) {
  char* text = mpv_get_property_string(player_->mpv(), name);
  std::string out = text ? text : "";
  mpv_free(text);
  return out;
}

bool PlayerFixture::waitUntilIdle(std::chrono::milliseconds timeout) {
  // "idle-active" turns false once a file is loaded and true again after it ended.
  auto idle = [&] {
    int flag = 0;
    // A failed read counts as not idle.
    return mpv_get_property(player_->mpv(), "idle-active", MPV_FORMAT_FLAG, &flag) >= 0 && flag;
  };
  // First waits up to 10 s for a file to start; its result is ignored, so a file that ended before
  // the first look only costs this wait.
  waitUntil([&] { return !idle(); }, std::chrono::seconds(10));
  return waitUntil(idle, timeout);
}

}  // namespace nelm::test
