// The audio module over the real engine, playing generated files through a private sound server.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "Platform/NotificationCenter.h"
#include "Platform/NowPlayingInfo.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> positions(const std::vector<RecordedEvent>& progress) {
  std::vector<double> out;
  for (auto& event : progress) out.push_back(event.body->at("position").get<double>());
  return out;
}

using PlayerPlayback = PlayerFixture;

TEST_F(PlayerPlayback, ToneReportsRisingPositionsTheDurationAndOneNaturalEnd) {
  player_->addListener();
  load(tone());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  std::this_thread::sleep_for(500ms);  // nothing more may follow the end

  auto progress = recorder_->named("onProgress");
  ASSERT_GE(progress.size(), 5u);
  // The length reads 3 s while the file is open; once it is closing the engine no longer knows
  // it and the last positions carry 0.
  bool closing = false;
  size_t withLength = 0;
  for (auto& event : progress) {
    ASSERT_TRUE(event.body);
    double duration = event.body->at("duration").get<double>();
    if (duration == 0) {
      closing = true;
      continue;
    }
    EXPECT_FALSE(closing) << "a length after a position without one";
    EXPECT_NEAR(duration, 3.0, 0.05);
    ++withLength;
  }
  EXPECT_GE(withLength, progress.size() - 2);
  auto seen = positions(progress);
  EXPECT_LT(seen.front(), 0.5);
  EXPECT_GT(seen.back(), 2.0);
  int rises = 0;
  for (size_t i = 1; i < seen.size(); ++i) rises += seen[i] > seen[i - 1];
  EXPECT_GE(rises, static_cast<int>(seen.size()) / 2);
  auto ended = recorder_->named("onEnded");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_FALSE(ended[0].body) << "onEnded carries no body";
  EXPECT_EQ(recorder_->count("onLevels"), 0u) << "the meter is off until enableLevels(true)";
}

TEST_F(PlayerPlayback, ReplacingAPlayingFileSendsNoEndForIt) {
  player_->addListener();
  load(tone());
  ASSERT_TRUE(recorder_->waitForCount("onProgress", 5));
  load(silence());
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder_->count("onEnded"), 1u) << "only the second file ended naturally";
}

TEST_F(PlayerPlayback, MeterReportsFiniteLevelsForATone) {
  player_->addListener();
  player_->enableLevels(true);
  load(tone());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  ASSERT_GE(recorder_->count("onLevels"), 3u);
  for (auto& event : recorder_->named("onLevels")) {
    double db = event.body->at("db").get<double>();
    double level = event.body->at("level").get<double>();
    ASSERT_TRUE(std::isfinite(db));
    EXPECT_GT(db, -20);  // a full-scale sine measures about -3 dB RMS
    EXPECT_LE(db, 0.5);
    EXPECT_NEAR(level, (db + 60) / 60, 1e-9);
  }
}

// Positions and levels form a steady stream the page may take in batches (levels, drawn as they
// move, sooner while shown); the end of a file must reach it at once (the next track starts from
// it), and so must the first position past the file's start (the file plays).
TEST_F(PlayerPlayback, PositionsAndLevelsAreSteadyAndTheEndIsPrompt) {
  player_->addListener();
  player_->enableLevels(true);
  load(tone());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  ASSERT_GE(recorder_->count("onProgress"), 3u);
  ASSERT_GE(recorder_->count("onLevels"), 3u);
  std::optional<double> first;
  bool started = false;
  for (const auto& event : recorder_->events()) {
    EventDelivery expected = event.name == "onEnded"    ? EventDelivery::prompt
                             : event.name == "onLevels" ? EventDelivery::lively
                                                        : EventDelivery::steady;
    if (event.name == "onProgress") {
      const double position = event.body->at("position").get<double>();
      if (!first) {
        first = position;
      } else if (!started && position > *first) {
        started = true;
        expected = EventDelivery::prompt;
      }
    }
    EXPECT_EQ(event.delivery, expected) << event.name << " " << (event.body ? event.body->dump() : "");
  }
  EXPECT_TRUE(started);
}

TEST_F(PlayerPlayback, MeterReportsMinusInfinityAndLevelZeroForSilence) {
  player_->addListener();
  player_->enableLevels(true);
  load(silence());
  // The engine announces the meter only when its reading changes: silence gives one reading.
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  ASSERT_GE(recorder_->count("onLevels"), 1u);
  for (auto& event : recorder_->named("onLevels")) {
    double db = event.body->at("db").get<double>();
    EXPECT_TRUE(std::isinf(db) && db < 0) << db;
    EXPECT_EQ(event.body->at("level").get<double>(), 0);
  }
}

TEST_F(PlayerPlayback, TurningTheMeterOffLeavesExactlyThePositionObservation) {
  player_->addListener();
  player_->enableLevels(true);
  player_->enableLevels(true);
  load(noise());
  ASSERT_TRUE(recorder_->waitForCount("onLevels", 6));
  player_->pause();
  std::this_thread::sleep_for(300ms);  // let what was under way arrive
  size_t progressBefore = recorder_->count("onProgress");

  player_->enableLevels(false);
  // While paused the position does not move: the only position event is the engine's
  // announcement of the new observation.
  ASSERT_TRUE(recorder_->waitForCount("onProgress", progressBefore + 1, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder_->count("onProgress"), progressBefore + 1);
  size_t levelsAfterOff = recorder_->count("onLevels");

  player_->play();
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  EXPECT_EQ(recorder_->count("onLevels"), levelsAfterOff) << "no level after the meter was turned off";
  auto seen = positions(recorder_->named("onProgress"));
  std::vector<double> resumed(seen.begin() + static_cast<long>(progressBefore) + 1, seen.end());
  ASSERT_GE(resumed.size(), 3u);
  for (size_t i = 1; i < resumed.size(); ++i) {
    EXPECT_NE(resumed[i], resumed[i - 1]) << "a repeated position means \"time-pos\" is observed twice";
  }
}

TEST_F(PlayerPlayback, NothingIsSentWhileNobodyListens) {
  // Every event the module tries to send, also those the framework would drop.
  auto tried = std::make_shared<std::atomic<int>>(0);
  player_->setEmitObserverForTesting([tried](const std::string&) { ++*tried; });

  // While a listener is attached every kind of event arrives.
  player_->enableLevels(true);
  player_->addListener();
  load(noise());
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  EXPECT_GT(recorder_->count("onProgress"), 0u);
  EXPECT_GT(recorder_->count("onLevels"), 0u);
  EXPECT_GT(tried->load(), 0) << "the observer sees what the module sends";

  // Once the last listener has gone, a whole file plays to its end, positions, levels and all,
  // and the module does not even try to send.
  player_->removeListener();
  EXPECT_FALSE(player_->hasListeners());
  size_t sent = recorder_->events().size();
  *tried = 0;
  load(noise());
  ASSERT_TRUE(waitUntil([&] { return engineDouble("time-pos") > 1; }, 30s)) << "the file did not play";
  ASSERT_TRUE(waitUntilIdle());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tried->load(), 0) << "the module tried to send while nobody listened";
  EXPECT_EQ(recorder_->events().size(), sent);
  player_->setEmitObserverForTesting(nullptr);
}

TEST_F(PlayerPlayback, StartPositionIsHonouredPerLoad) {
  player_->addListener();
  load(tone(), 2);
  ASSERT_TRUE(recorder_->waitForCount("onEnded", 1));
  auto first = positions(recorder_->named("onProgress"));
  ASSERT_FALSE(first.empty());
  EXPECT_GE(first.front(), 1.9);

  // The next load without a start position plays from the beginning again.
  size_t before = first.size();
  load(tone(), -5);
  ASSERT_TRUE(recorder_->waitForCount("onProgress", before + 1));
  EXPECT_LT(positions(recorder_->named("onProgress"))[before], 0.5);
}

// Seeks on a playing file: the number reaches the engine unchanged, and the engine refuses what
// it cannot read.
TEST_F(PlayerPlayback, SeekMovesThePositionOrLeavesItOrEndsTheFile) {
  enum class Outcome { landsNearTwo, staysPut, endsTheFile };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    Outcome outcome;
  } cases[] = {
      {2, Outcome::landsNearTwo},
      {kNaN, Outcome::staysPut},
      {kInfinity, Outcome::staysPut},
      {-kInfinity, Outcome::staysPut},
      {1e308, Outcome::endsTheFile},
  };
  player_->addListener();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seek " << c.seconds);
    // Paused once playback runs, a little after the first second of the tone, so only the seek
    // can move the position. (A seek before playback has started ends the file as an error.)
    const size_t before = recorder_->count("onProgress");
    load(tone(), 1);
    ASSERT_TRUE(recorder_->waitFor([&](const std::vector<RecordedEvent>& events) {
      size_t progress = 0;
      double last = 0;
      for (const auto& event : events) {
        if (event.name != "onProgress") continue;
        ++progress;
        last = event.body->at("position").get<double>();
      }
      return progress > before && last > 1.1;
    }));
    player_->pause();
    ASSERT_TRUE(waitUntil([&] { return engineText("pause") == "yes"; }));
    const double start = engineDouble("time-pos");
    ASSERT_NEAR(start, 1, 0.5);
    const size_t endsBefore = recorder_->count("onEnded");
    const size_t progressBefore = recorder_->count("onProgress");

    player_->seek(c.seconds);
    player_->play();
    if (c.outcome == Outcome::endsTheFile) {
      ASSERT_TRUE(recorder_->waitForCount("onEnded", endsBefore + 1));
      ASSERT_TRUE(waitUntilIdle());
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(recorder_->count("onEnded"), endsBefore + 1) << "one end, once";
      continue;
    }
    // The first position after the seek shows where playback went on.
    ASSERT_TRUE(recorder_->waitForCount("onProgress", progressBefore + 1));
    const double next = positions(recorder_->named("onProgress"))[progressBefore];
    if (c.outcome == Outcome::landsNearTwo) {
      EXPECT_NEAR(next, 2, 0.25);
    } else {
      EXPECT_GE(next, start - 0.05) << "playback went on from where it was";
      EXPECT_LT(next, start + 0.75) << "playback went on from where it was";
    }
    EXPECT_EQ(recorder_->count("onEnded"), endsBefore);
  }
}

// The normaliser and the meter are labelled filters in the engine's chain: on adds, off removes.
TEST_F(PlayerPlayback, NormaliserAndMeterAddAndRemoveTheirLabelledFilters) {
  // The engine prints each filter as "@label:lavfi=graph=%N%text", N being the text's length.
  const std::string norm = "@nelmnorm:lavfi=graph=%27%dynaudnorm=f=250:g=15:p=0.9";
  const std::string meter =
      "@nelmlevels:lavfi=graph=%86%astats=metadata=1:reset=1:measure_perchannel=none:"
      "measure_overall=Peak_level+RMS_level";
  struct Step {
    const char* action;
    std::function<void(Player&)> apply;
    std::string chain;  // the engine's "af" afterwards
  } steps[] = {
      {"normaliser on", [](Player& p) { p.setNormalize(true); }, norm},
      {"meter on", [](Player& p) { p.enableLevels(true); }, norm + "," + meter},
      {"normaliser off", [](Player& p) { p.setNormalize(false); }, meter},
      {"normaliser on again", [](Player& p) { p.setNormalize(true); }, meter + "," + norm},
      {"meter off", [](Player& p) { p.enableLevels(false); }, norm},
      {"normaliser off again", [](Player& p) { p.setNormalize(false); }, ""},
  };
  player_->addListener();
  load(noise());
  ASSERT_TRUE(recorder_->waitForCount("onProgress", 1));
  player_->pause();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    step.apply(*player_);
    EXPECT_EQ(engineText("af"), step.chain);
  }
}

// Property clamps need an engine but no file.
using PlayerEngineValues = PlayerFixture;

TEST_F(PlayerEngineValues, SpeedAndVolumeReachTheEngineClamped) {
  struct Case { double in; double expected; };
  const Case speeds[] = {{0.1, 0.25}, {10, 4}, {kNaN, 4}, {1.5, 1.5}};
  for (const auto& c : speeds) {
    player_->setSpeed(2);  // a value different from every expected one
    player_->setSpeed(c.in);
    EXPECT_EQ(engineDouble("speed"), c.expected) << "speed " << c.in;
  }
  const Case volumes[] = {{0.5, 50}, {1.5, 100}, {1, 100}, {-0.2, 0}, {kNaN, 100}};
  for (const auto& c : volumes) {
    player_->setVolume(0.3);
    player_->setVolume(c.in);
    EXPECT_EQ(engineDouble("volume"), c.expected) << "volume " << c.in;
  }
}

// The now-playing display learns what only the engine knows: the speed it plays at, as clamped,
// each file it is handed (the same file again too) and each jump it takes.
TEST_F(PlayerEngineValues, TheSpeedEachLoadAndEachJumpAreToldToTheNowPlayingDisplay) {
  MainThreadScope mainThread;
  auto& center = NotificationCenter::defaultCenter();
  std::vector<double> rates;
  std::vector<bool> loads;  // whether each came with an object
  auto rateToken = center.addObserver(kPlaybackRateNotification, [&](const std::optional<Value>& object) {
    rates.push_back(object && object->is_number() ? object->get<double>() : -1);
  });
  auto loadToken = center.addObserver(kTrackLoadNotification,
                                      [&](const std::optional<Value>& object) { loads.push_back(object.has_value()); });
  std::vector<double> seeks;
  auto seekToken = center.addObserver(kTrackSeekNotification, [&](const std::optional<Value>& object) {
    seeks.push_back(object && object->is_number() ? object->get<double>() : kNaN);
  });
  player_->setSpeed(2);
  player_->setSpeed(10);
  load(silence());
  load(silence());
  player_->seek(1.5);
  player_->seek(kNaN);  // refused by the engine: no jump
  player_->seek(-1);    // one second before the end
  player_->setVolume(0.5);  // none of them
  player_->pause();
  runMainLoopUntil([&] { return rates.size() >= 2 && loads.size() >= 2 && seeks.size() >= 2; });
  runMainLoopUntil([] { return false; }, 200ms);  // nothing more on its way
  center.removeObserver(rateToken);
  center.removeObserver(loadToken);
  center.removeObserver(seekToken);
  EXPECT_EQ(seeks, (std::vector<double>{1.5, -1}));
  EXPECT_EQ(rates, (std::vector<double>{2, 4}));
  EXPECT_EQ(loads, (std::vector<bool>{false, false}));
}

TEST_F(PlayerEngineValues, LoadSetsTheStartOptionAndAnInfiniteStartIsRefused) {
  struct Case { double startAt; const char* expected; };  // as the engine prints the option
  const Case cases[] = {{12.5, "12.5"}, {30, "30"}, {0, "0"}, {-5, "0"}, {1e-5, "1e-05"}, {kNaN, "0"}};
  for (const auto& c : cases) {
    load(media_ / "missing.wav", c.startAt);
    EXPECT_EQ(engineText("options/start"), c.expected) << "start " << c.startAt;
  }
  load(media_ / "missing.wav", 7.5);
  load(media_ / "missing.wav", std::numeric_limits<double>::infinity());
  EXPECT_EQ(engineText("options/start"), "7.5") << "the engine keeps the start it had";
}

}  // namespace
}  // namespace nelm::test
