// Player as the script side reaches it: through nelm-host's JSON lines.
#include <gtest/gtest.h>

#include <cmath>

#include "Framework/ModuleExportTable.h"
#include "tests/player/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// The script side sees these names by index, so their order matters; every method is asynchronous
// and only the first, load, is checked to return a promise.
TEST(PlayerModule, ExportsItsEightMethodsInOrder) {
  const ModuleClass* player = ModuleRegistry::shared().find("Player");
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->isEventModule);
  EXPECT_FALSE(player->needsMainThreadSetup);
  std::vector<std::string> names;
  for (size_t i = 0; i < player->table.methods.size(); ++i) {
    names.push_back(player->scriptName(i));
    EXPECT_FALSE(player->table.methods[i].isSynchronous);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"load", "setSpeed", "setNormalize", "enableLevels", "play", "pause",
                                             "seek", "setVolume"}));
  EXPECT_TRUE(player->signatures[0].isPromise);
}

// The test drives a real host process end to end: listen, then enable levels and normalization,
// then load a two-second tone and expect id 3 to resolve with null, a finite dB level, and an
// onEnded with no body.
TEST(PlayerModule, PlaysThroughTheHostWithLevelsAndEnds) {
  SoundServer sound;
  ASSERT_TRUE(sound.ready());
  TempDir media;
  ASSERT_TRUE(writeTone(media / "tone.wav", 2));

  HostProcess host;
  // The listen line goes first so the module has a listener before the load; without one, no
  // events are sent at all.
  host.send(std::string(R"({"listen":"Player"})"));
  host.send(Value{{"id", 1}, {"module", "Player"}, {"method", "enableLevels"}, {"args", {true}}});
  host.send(Value{{"id", 2}, {"module", "Player"}, {"method", "setNormalize"}, {"args", {true}}});
  host.send(Value{{"id", 3}, {"module", "Player"}, {"method", "load"}, {"args", {media / "tone.wav", 0}}});
  auto answer = host.answerTo(3, std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("resolve") && answer->at("resolve").is_null()) << answer->dump();

  auto isEvent = [](const char* name) {
    return [name](const Value& line) { return line.value("event", "") == name; };
  };
  auto level = host.nextMatching(isEvent("onLevels"), std::chrono::seconds(30));
  ASSERT_TRUE(level);
  EXPECT_TRUE(std::isfinite(level->at("body").at("db").get<double>()));
  // nextMatching keeps reading past the level line, and any lines it passes over are kept for
  // skipped().
  auto ended = host.nextMatching(isEvent("onEnded"), std::chrono::seconds(30));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->contains("body"));
  bool sawProgress = false;
  // Progress events arrive before the end, so they are found among the lines nextMatching passed
  // over.
  for (const auto& line : host.skipped()) sawProgress |= line.value("event", "") == "onProgress";
  EXPECT_TRUE(sawProgress);
  // A clean close must end the host with exit status 0.
  EXPECT_EQ(host.closeAndWait(), 0);
}

}  // namespace
}  // namespace nelm::test
