// End to end: Enter in the Search field, pressed with real keys through xdotool. A held key
// repeats Enter, and Enter pressed again while a search runs must not start the same search again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "AppUnderTest.h"
#include "AppWorld.h"
#include "Platform/Files.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"

namespace nelm::test {
namespace {

class AppSearchKeysTest : public AppWorldTest {};

TEST_F(AppSearchKeysTest, AHeldEnterStartsOneSearch) {
  AppUnderTest app(bus.address(), AppSetup().pageScript("enter-probe.js"));
  // The extractor notes each search of the text and holds it until the test releases it.
  const std::string runs = app.folder() + "/runs.txt";
  const std::string release = app.folder() + "/release";
  ASSERT_TRUE(files::createDirectories(app.folder() + "/data/Nelm/bin"));
  writeExecutable(app.folder() + "/data/Nelm/bin/yt-dlp",
                  "#!/bin/sh\ncase \"$*\" in *heldsong*)\n  echo run >> '" + runs + "'\n"
                  "  while [ ! -e '" + release + "' ]; do sleep 0.05; done;;\nesac\nexit 1\n");
  ASSERT_TRUE(app.start());
  auto ready = app.waitForKind("enterReady");
  ASSERT_TRUE(ready) << app.stderrText();
  ASSERT_EQ((*ready)["focused"], true);
  auto window = app.windowId();
  ASSERT_TRUE(window);
  auto enters = [&] { return app.reportsOf("enterDown").size(); };
  auto runCount = [&] {
    std::string text = files::readFile(runs).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };

  // Held until the key has repeated ten times.
  ASSERT_TRUE(runTool("/usr/bin/xdotool", {"windowfocus", "--sync", *window, "keydown", "Return"}));
  bool repeated = runMainLoopUntil([&] { return enters() >= 11; }, std::chrono::seconds(20));
  ASSERT_TRUE(runTool("/usr/bin/xdotool", {"keyup", "Return"}));
  ASSERT_TRUE(repeated) << "the held key did not repeat";
  EXPECT_TRUE(app.reportsOf("enterDown").back()["repeat"].get<bool>());
  // Pressed again, twice, while the search runs.
  size_t before = enters();
  ASSERT_TRUE(app.sendKeys({"Return", "Return"}));
  ASSERT_TRUE(runMainLoopUntil([&] { return enters() >= before + 2; }, std::chrono::seconds(20)));
  ASSERT_TRUE(runMainLoopUntil([&] { return runCount() >= 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(runCount(), 1u) << "Enter started the running search again";

  // Once it has ended, Enter searches again.
  ASSERT_TRUE(files::writeInPlace(release, ""));
  ASSERT_TRUE(runMainLoopUntil([&] {
    app.sendKeys({"Return"});
    return runMainLoopUntil([&] { return runCount() >= 2; }, std::chrono::seconds(2));
  }, std::chrono::seconds(60)));
  EXPECT_EQ(runCount(), 2u);
}

}  // namespace
}  // namespace nelm::test
