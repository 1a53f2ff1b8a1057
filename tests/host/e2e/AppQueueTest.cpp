// End to end: the queue and the desktop's media controls. Play with nothing chosen starts the first
// queued track, from the page, the keyboard or the desktop; the desktop learns the track's length
// as soon as the engine knows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "AppPlaybackFixture.h"

namespace nelm::test {
namespace {

// The desktop's media controls learn the track's length as soon as the engine knows it, not with
// the next refresh of the position: the driver pauses the track in its second second, before any
// such refresh.
TEST_F(AppPlaybackTest, TheMediaControlsShowTheLengthOnceTheEngineKnowsIt) {
  MediaSite site({"song.m4a", 30}, {"other.m4a", 1});
  ASSERT_TRUE(site.ready());
  start("pauseInSecondSecond", Value::object(), false, {site.file("song.m4a")});
  auto paused = app->waitForKind("paused", kPlayTimeout);
  ASSERT_TRUE(paused) << Value(app->reportsOf("view")).dump() << app->stderrText();
  std::optional<std::string> length;
  bool shown = runMainLoopUntil([&] {
    length = playerctl({"metadata", "mpris:length"});
    return length && std::atoll(length->c_str()) > 29'000'000;
  }, std::chrono::seconds(20));
  EXPECT_TRUE(shown) << "mpris:length: " << length.value_or("(none)");
  EXPECT_LT(std::atoll(length.value_or("0").c_str()), 31'000'000);
}

enum class StartBy { playButton, prevButton, spaceKey, mediaControls };
struct QueueStartCase {
  const char* name;
  StartBy how;
};
void PrintTo(const QueueStartCase& c, std::ostream* os) { *os << c.name; }

class QueueStartTest : public AppPlaybackTest, public ::testing::WithParamInterface<QueueStartCase> {};

// A queue built with "+" and nothing chosen yet: Play (or Prev) starts its first track.
TEST_P(QueueStartTest, PlayWithNothingChosenStartsTheFirstQueuedTrack) {
  site = std::make_unique<MediaSite>(SiteTrack{"first.m4a", 30}, SiteTrack{"second.m4a", 30});
  ASSERT_TRUE(site->ready());
  const StartBy how = GetParam().how;
  const char* press = how == StartBy::playButton ? "Play" : how == StartBy::prevButton ? "Prev" : "";
  start("playQueue", Value{{"page", site->address("page.html")}, {"press", press}}, true);
  auto queued = app->waitForKind("queued", kPlayTimeout);
  ASSERT_TRUE(queued) << app->stderrText();
  const std::string first = (*queued)["titles"][0];
  if (how == StartBy::spaceKey) {
    ASSERT_TRUE(app->sendKeys({"space"}));
  } else if (how == StartBy::mediaControls) {
    ASSERT_TRUE(runMainLoopUntil([&] { return playerctl({"status"}).has_value(); }, kPlayTimeout))
        << "no media controls on the bus";
    ASSERT_TRUE(playerctl({"play"}));
  }

  ASSERT_NO_FATAL_FAILURE(expectPlaying(first));
}

INSTANTIATE_TEST_SUITE_P(
    StartedBy, QueueStartTest,
    ::testing::Values(QueueStartCase{"playButton", StartBy::playButton}, QueueStartCase{"prevButton", StartBy::prevButton},
                      QueueStartCase{"spaceKey", StartBy::spaceKey},
                      QueueStartCase{"mediaControls", StartBy::mediaControls}),
    [](const ::testing::TestParamInfo<QueueStartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nelm::test
