// End to end: a user's way through the reference UI with the real application, a private sound
// server, Debian's yt-dlp as the managed extractor and a loopback web site with two tracks. The
// page is driven from inside (ui-driver.js clicks the UI's own controls) and reports what it shows.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "AppPlaybackFixture.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"

namespace nelm::test {
namespace {

// The media name under which the sound server lists the one playing stream, or "".
std::string listedMediaName() {
  auto listing = runTool("/usr/bin/pactl", {"list", "sink-inputs"}).value_or("");
  const std::string key = "media.name = \"";
  auto at = listing.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return listing.substr(at, listing.find("\"\n", at) - at);
}

// The meter is drawn a few times a second from many readings: it holds the loudest of them. A
// tone switched on and off every 50 ms gives readings of the tone and of silence in turn; the
// meter must show the tone when it is looked at.
TEST_F(AppPlaybackTest, TheMeterHoldsItsLoudestReading) {
  TempDir media;
  const std::string gated = media / "gated.m4a";
  auto written = runChild("/usr/bin/ffmpeg",
                          {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-af",
                           "volume='lt(mod(t,0.1),0.05)':eval=frame", "-c:a", "aac", "-movflags", "+faststart", gated},
                          {.timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(written) && std::get<ChildResult>(written).end.succeeded());
  start("meterDrawings", Value::object(), false, {gated});

  auto drawings = app->waitForKind("meterDrawings", kPlayTimeout);
  ASSERT_TRUE(drawings) << Value(app->reportsOf("view")).dump() << app->stderrText();
  // The tone alone measures about -21 dB RMS: (-21 + 60) / 60 = 0.65. Silence shows 0.
  // Showing the last reading, about half the looks find silence. Under a loaded machine a reading
  // can still come late, alone; two looks in twenty are allowed that.
  int quiet = 0;
  for (const auto& level : (*drawings)["levels"]) quiet += level.get<double>() < 0.5;
  EXPECT_LE(quiet, 2) << drawings->dump();
}

TEST_F(AppPlaybackTest, ATrackFoundOnAPagePlaysAndItsEndLeavesPlayWhichPlaysItAgain) {
  startOnPage("playFromPage", {"first.m4a", 4}, {"second.m4a", 4});

  auto results = app->waitForKind("results", kPlayTimeout);
  ASSERT_TRUE(results) << app->stderrText();
  EXPECT_EQ((*results)["summary"], "2 results \u2014 Two tones");
  EXPECT_EQ((*results)["titles"].size(), 2u);

  // The last result plays: the position advances and the tone reaches the sink.
  ASSERT_TRUE(waitView("button", [](const std::string& text) { return text == "Pause"; })) << app->stderrText();
  ASSERT_TRUE(waitElapsedAtLeast(1)) << app->stderrText();
  auto level = sinkLevel(0.3);
  ASSERT_TRUE(level);
  EXPECT_GT(*level, -40.0) << "no sound reached the sink";
  // The desktop's mixer lists the stream under the title the page shows for it.
  std::string shown;  // the footer's latest words: the track's own title once it is resolved
  for (const auto& view : app->reportsOf("view")) {
    if (view["name"] == "track") shown = view["text"];
  }
  ASSERT_FALSE(shown.empty());
  std::string listed;
  EXPECT_TRUE(waitUntil([&] { return (listed = listedMediaName()) == shown; }, std::chrono::seconds(10)))
      << "listed \"" << listed << "\", the page shows \"" << shown << "\"";

  // Its natural end: "Play", the time label at the end.
  auto stopped = app->waitForKind("stopped", kPlayTimeout);
  ASSERT_TRUE(stopped) << app->stderrText();
  EXPECT_EQ((*stopped)["elapsed"], "0:04 / 0:04");
  // "Play" starts it again from the beginning: the button reads "Pause" and the position moves on.
  size_t before = app->reports().size();
  ASSERT_TRUE(waitFrom(before, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "button" && entry["text"] == "Pause";
  })) << app->stderrText();
  EXPECT_TRUE(waitFrom(before, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "elapsed" && entry["text"].get<std::string>().rfind("0:02 /", 0) == 0;
  }));
}

TEST_F(AppPlaybackTest, ADownloadShowsItsPercentageUpTo100AndASecondOneIsCancelledMidway) {
  // The second track comes slowly: about a minute for its 1.9 MB.
  startOnPage("downloadAndCancel", {"first.m4a", 3}, {"long.m4a", 120}, true);

  auto downloaded = app->waitForKind("downloaded", kPlayTimeout);
  ASSERT_TRUE(downloaded) << app->stderrText();
  const auto& percents = (*downloaded)["percents"];
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), "100%") << percents.dump();
  int previous = -1;
  for (const auto& shown : percents) {
    int value = std::stoi(shown.get<std::string>());
    EXPECT_GE(value, previous) << percents.dump();
    previous = value;
  }
  EXPECT_EQ((*downloaded)["library"].size(), 1u);

  auto running = app->waitForKind("running", kPlayTimeout);
  ASSERT_TRUE(running) << app->stderrText();
  auto cancelled = app->waitForKind("cancelled", kPlayTimeout);
  ASSERT_TRUE(cancelled) << app->stderrText();
  EXPECT_EQ((*cancelled)["status"], "Download cancelled");
  EXPECT_EQ((*cancelled)["library"], (*downloaded)["library"]);
  const std::string downloads = app->folder() + "/data/Nelm/Downloads/";
  // A page's tracks are named by the extractor's id and a hash of their address.
  EXPECT_EQ(filesNamed(downloads, "page-1-", ".m4a").size(), 1u);
  EXPECT_TRUE(filesNamed(downloads, "page-2-", ".m4a").empty());
  EXPECT_TRUE(filesNamed(downloads, "page-2-", ".json").empty());
}

// A search that fails takes the old results away and says so in one line, its full text on demand.
TEST_F(AppPlaybackTest, AFailedSearchClearsTheResultsAndSaysWhyInOneLine) {
  startOnPage("searchThenFail", {"first.m4a", 2}, {"second.m4a", 2});
  auto listed = app->waitForKind("listed", kPlayTimeout);
  ASSERT_TRUE(listed) << app->stderrText();
  EXPECT_EQ((*listed)["rows"], 2);
  auto failed = app->waitForKind("searchFailed", kPlayTimeout);
  ASSERT_TRUE(failed) << app->stderrText();
  EXPECT_EQ((*failed)["rows"], 0);
  EXPECT_EQ((*failed)["summary"], "");
  const std::string status = (*failed)["status"];
  const std::string details = (*failed)["details"];
  EXPECT_EQ(status.find('\n'), std::string::npos) << status;
  EXPECT_EQ(details.rfind(status, 0), 0u) << details;
  EXPECT_NE(details.find("404"), std::string::npos) << details;
  EXPECT_LE((*failed)["statusHeight"].get<double>(), 24.0);
}

// Removing a downloaded track asks first; the file goes only when the user confirms.
TEST_F(AppPlaybackTest, RemovingADownloadAsksBeforeTheFileGoes) {
  startOnPage("downloadThenRemove", {"first.m4a", 2}, {"second.m4a", 2});
  auto asked = app->waitForKind("asked", kPlayTimeout);
  ASSERT_TRUE(asked) << app->stderrText();
  EXPECT_EQ((*asked)["buttons"], Value({"Delete", "Keep"}));
  const std::string downloads = app->folder() + "/data/Nelm/Downloads/";
  EXPECT_EQ(filesNamed(downloads, "page-1-", ".m4a").size(), 1u);

  ASSERT_EQ(app->launchAgain({"nelm://confirm-remove"}), 0);
  ASSERT_TRUE(app->waitForKind("removed", kPlayTimeout)) << app->stderrText();
  EXPECT_TRUE(filesNamed(downloads, "page-1-", ".m4a").empty());
  EXPECT_TRUE(filesNamed(downloads, "page-1-", ".json").empty());
}

// A hidden page does no drawing, however many position events arrive; shown again, it draws the
// latest position once.
TEST_F(AppPlaybackTest, AHiddenPageHandlesEveryEventButDrawsNothingUntilShown) {
  MediaSite site({"song.m4a", 30}, {"other.m4a", 1});
  ASSERT_TRUE(site.ready());
  start("hiddenPage", Value::object(), false, {site.file("song.m4a")});
  auto hidden = app->waitForKind("hidden", kPlayTimeout);
  ASSERT_TRUE(hidden) << app->stderrText();
  EXPECT_GE((*hidden)["events"].get<int>(), 20);
  EXPECT_EQ((*hidden)["changes"], 0) << hidden->dump();
  EXPECT_GE(secondsOf((*hidden)["shown"].get<std::string>()), static_cast<int>((*hidden)["last"].get<double>()))
      << hidden->dump();
  EXPECT_NE((*hidden)["shown"], (*hidden)["whileHidden"]) << hidden->dump();
}

struct VolumeCase {
  const char* name;
  const char* stored;  // settings.json before the launch, or empty
  double shown;        // where the slider stands
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class StoredVolumeTest : public AppPlaybackTest, public ::testing::WithParamInterface<VolumeCase> {};

// The level at the sink is the one the slider shows from the first sound on: moving the slider to
// where it already stands changes nothing.
TEST_P(StoredVolumeTest, TheSliderAndTheEngineAgreeBeforeTheFirstTouch) {
  MediaSite site({"long.m4a", 60}, {"unused.m4a", 1});
  ASSERT_TRUE(site.ready());
  start("volume", Value::object(), false, {site.file("long.m4a")}, GetParam().stored);
  ASSERT_TRUE(waitElapsedAtLeast(1)) << app->stderrText();
  auto before = sinkLevel(0.5);
  ASSERT_TRUE(before);

  ASSERT_EQ(app->launchAgain({"nelm://touch-volume"}), 0);
  auto touched = app->waitForKind("touched");
  ASSERT_TRUE(touched) << app->stderrText();
  EXPECT_DOUBLE_EQ((*touched)["shown"].get<double>(), GetParam().shown);
  // The engine's change, had there been one, reaches the sink within its buffer: a second later.
  ASSERT_TRUE(waitElapsedAtLeast(shownSeconds() + 2, app->reports().size()));
  auto after = sinkLevel(0.5);
  ASSERT_TRUE(after);
  // 0.8 against the engine's own 1.0 would be 5.8 dB; a short gap in the sound under load costs well under 2.
  EXPECT_NEAR(*before, *after, 2.0) << "stored " << GetParam().stored;
}

INSTANTIATE_TEST_SUITE_P(Volumes, StoredVolumeTest,
                         ::testing::Values(VolumeCase{"stored", R"({"volume":0.5,"speed":1,"normalize":false,"levels":false})", 0.5},
                                           VolumeCase{"default", "", 0.8}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

struct FirstPlayCase {
  const char* name;
  const char* stored;  // settings.json before the launch
  bool tick;           // before playing anything, the user sets the volume to a half and ticks
                       // Normalise and Meter
};
void PrintTo(const FirstPlayCase& c, std::ostream* os) { *os << c.name; }

class FirstPlayTest : public AppPlaybackTest, public ::testing::WithParamInterface<FirstPlayCase> {};

// Until something plays, the application has no engine: libmpv is not even loaded. The first play
// makes it and hands it every setting, stored or chosen meanwhile: the volume (half), the
// normaliser and the meter.
TEST_P(FirstPlayTest, TheEngineComesWithTheFirstPlayAndGetsEverySettingThen) {
  MediaSite site({"long.m4a", 60}, {"unused.m4a", 1});
  ASSERT_TRUE(site.ready());
  start("firstPlay", Value{{"tick", GetParam().tick}}, false, {}, GetParam().stored);

  // Every call the page made before its report has reached the application by then.
  auto idle = app->waitForKind("idle", kPlayTimeout);
  ASSERT_TRUE(idle) << app->stderrText();
  EXPECT_EQ((*idle)["volume"], 0.5);
  EXPECT_EQ((*idle)["normalize"], true);
  EXPECT_EQ((*idle)["levels"], true);
  EXPECT_FALSE(app->hasMapped(kEngineLibrary)) << "libmpv is loaded before anything played";
  EXPECT_FALSE(app->hasThreadNamed(kEngineThread)) << "an engine runs before anything played";

  ASSERT_EQ(app->launchAgain({site.file("long.m4a")}), 0);
  ASSERT_TRUE(waitElapsedAtLeast(1)) << app->stderrText();
  EXPECT_TRUE(app->hasMapped(kEngineLibrary));
  EXPECT_TRUE(runMainLoopUntil([&] { return app->hasThreadNamed(kEngineThread); }, kPlayTimeout));

  // The tone is at -21 dBFS; the normaliser lifts it towards -4 within a few seconds. The meter
  // shows it from the engine's own measure, (dB + 60) / 60.
  auto meter = app->waitForKind("meter", kPlayTimeout);
  ASSERT_TRUE(meter) << app->stderrText();
  EXPECT_EQ((*meter)["shown"], true);
  EXPECT_GT((*meter)["level"].get<double>(), 0.8) << "meter or normaliser off in the engine: " << meter->dump();
  // At the sink, with the normaliser on, half the volume takes 18 dB off: about -22 dB, against -4
  // at full volume (and -39 at half volume without the normaliser).
  auto level = sinkLevel(0.5);
  ASSERT_TRUE(level);
  EXPECT_LT(*level, -14.0) << "the engine plays at full volume";
  EXPECT_GT(*level, -32.0) << "the engine plays without the normaliser";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FirstPlayTest,
    ::testing::Values(FirstPlayCase{"stored", R"({"volume":0.5,"speed":1,"normalize":true,"levels":true})", false},
                      FirstPlayCase{"chosenBeforePlaying", R"({"volume":0.8,"speed":1,"normalize":false,"levels":false})", true}),
    [](const ::testing::TestParamInfo<FirstPlayCase>& info) { return info.param.name; });

struct FirstRunCase {
  const char* name;
  std::vector<std::string> args;
  const char* searchText;  // what the search field holds afterwards
};
void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class FirstRunTest : public AppPlaybackTest, public ::testing::WithParamInterface<FirstRunCase> {};

// Without an address the page looks for the extractor at start; a search address runs the search,
// which fails for want of it.
TEST_P(FirstRunTest, AFreshDataFolderWithoutAnExtractorShowsWhereOneGoes) {
  start("firstLook", Value::object(), false, GetParam().args);
  auto host = app->waitForKind("host");
  ASSERT_TRUE(host) << app->stderrText();
  auto guidance = app->waitForKind("guidance", kPlayTimeout);
  ASSERT_TRUE(guidance) << app->stderrText();
  const std::string text = (*guidance)["text"];
  const std::string expectedPath = (*host)["extractorPath"].is_string() ? (*host)["extractorPath"].get<std::string>()
                                                                         : "~/.local/share/Nelm/bin/yt-dlp";
  EXPECT_NE(text.find("No extractor is installed."), std::string::npos) << text;
  EXPECT_NE(text.find(expectedPath), std::string::npos) << text;
  EXPECT_NE(text.find("\u201cCheck for Updates\u2026\u201d"), std::string::npos) << text;
  EXPECT_NE(text.find("yt-dlp not found"), std::string::npos) << text;
  EXPECT_EQ((*guidance)["searchText"], GetParam().searchText);
}

INSTANTIATE_TEST_SUITE_P(FirstRun, FirstRunTest,
                         ::testing::Values(FirstRunCase{"noAddress", {}, ""},
                                           FirstRunCase{"searchAddress", {"nelm://search?q=first+song"}, "first song"}),
                         [](const ::testing::TestParamInfo<FirstRunCase>& info) { return info.param.name; });

struct AddressCase {
  const char* name;
  std::function<std::string(const MediaSite&)> argument;
  const char* title;  // what the Now area shows once it plays
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressTest : public AppPlaybackTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, PlaysWhatTheAddressNames) {
  MediaSite site({"song one.m4a", 30}, {"other.m4a", 1});
  ASSERT_TRUE(site.ready());
  start("firstLook", Value::object(), true, {GetParam().argument(site)});
  const std::string title = GetParam().title;
  ASSERT_NO_FATAL_FAILURE(expectPlaying(title));

  // An address the player cannot use says so and leaves the track playing.
  size_t before = app->reports().size();
  ASSERT_EQ(app->launchAgain({"nelm://rewind?x=1"}), 0);
  ASSERT_TRUE(waitFrom(before, [](const Value& entry) {
    return isView(entry, "status", "Cannot open this address");
  })) << app->stderrText();
  EXPECT_TRUE(waitElapsedAtLeast(shownSeconds() + 1, before));
  auto after = app->reports();
  for (size_t i = before; i < after.size(); ++i) {
    if (after[i]["kind"] == "view" && (after[i]["name"] == "track" || after[i]["name"] == "button")) {
      ADD_FAILURE() << "changed: " << after[i].dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTest,
    ::testing::Values(
        AddressCase{"localFile", [](const MediaSite& site) { return site.file("song one.m4a"); }, "song one"},
        AddressCase{"nelmPlay",
                    [](const MediaSite& site) { return playAddress(site.address("song%20one.m4a")); },
                    "song one"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nelm::test
