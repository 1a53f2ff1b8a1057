// End to end: a user's daily paths through the reference UI with the real application under a
// private display, bus and sound server, Debian's yt-dlp as the managed extractor and loopback
// pages. The page reports what it shows (daily-driver.js); where a fault lies in the pointer or
// the keyboard, the test clicks and types for real with xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "AppPlaybackFixture.h"
#include "AppUnderTest.h"
#include "FakeStatusArea.h"
#include "MediaSite.h"
#include "Platform/Files.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "XWindowTools.h"
#include "tests/player/SoundServer.h"

namespace nelm::test {
namespace {

constexpr auto kTimeout = std::chrono::seconds(90);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A page of `count` tracks that are all "tone.m4a", each under an address of its own.
SitePage tonePage(const std::string& path, const std::string& title, int count) {
  SitePage page{path, title, {}};
  for (int i = 1; i <= count; ++i) page.sources.push_back("tone.m4a?n=" + std::to_string(i));
  return page;
}

class DailyPathsTest : public AppPlaybackTest {
 protected:
  // Serves `pages` (made of `tracks`) and starts the application with `scenario` on `params`,
  // each page's address added to params["pages"] and the first one as params["page"].
  void startOn(const std::string& scenario, Value params, const std::vector<SiteTrack>& tracks,
               const std::vector<SitePage>& pages, bool withExtractor = true) {
    site = std::make_unique<MediaSite>(tracks, pages);
    ASSERT_TRUE(site->ready());
    for (const auto& page : pages) params["pages"].push_back(site->address(page.path));
    if (!pages.empty()) params["page"] = site->address(pages.front().path);
    start(scenario, params, withExtractor);
  }
  void start(const std::string& scenario, const Value& params, bool withExtractor) {
    app = std::make_unique<AppUnderTest>(
        bus.address(), AppSetup().pageScript("ui-driver.js").pageScript("daily-driver.js")
                           .scriptText("nelmScenario(" + Value(scenario).dump() + ", " + params.dump() + ");\n"));
    if (!extractorScript.empty()) {
      const std::string extractor = app->folder() + "/data/Nelm/bin/yt-dlp";
      ASSERT_TRUE(files::createDirectories(files::folderOf(extractor)));
      ASSERT_TRUE(files::writeInPlace(extractor, extractorScript));
      ASSERT_EQ(::chmod(extractor.c_str(), 0755), 0);
    } else if (withExtractor) {
      ASSERT_TRUE(installSystemExtractor(app->folder() + "/data"));
    }
    ASSERT_TRUE(app->start());
  }

  std::optional<Value> waitView(const std::string& name, const std::string& text, size_t from = 0) {
    return waitFrom(from, [&](const Value& entry) {
      return entry["kind"] == "view" && entry["name"] == name && entry["text"] == text;
    });
  }
  // The title the application gives the system's media controls (MPRIS), or "".
  std::string mprisTitle() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.connection(), "org.mpris.MediaPlayer2.nelm", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "Metadata"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_clear_error(&error);
    if (!reply) return "";
    GVariant* metadata = nullptr;
    g_variant_get(reply, "(v)", &metadata);
    const gchar* title = nullptr;
    std::string text = g_variant_lookup(metadata, "xesam:title", "&s", &title) ? title : "";
    g_variant_unref(metadata);
    g_variant_unref(reply);
    return text;
  }

  // Runs xdotool on the main window: gives it the focus, then `args`.
  bool xdotool(std::vector<std::string> args) {
    auto window = app->windowId();
    if (!window) return false;
    args.insert(args.begin(), {"windowfocus", "--sync", *window});
    return runTool("/usr/bin/xdotool", args).has_value();
  }
  // Clicks `times` at (x, y) of the page, as one double-click when twice.
  bool clickAt(int x, int y, int times = 1) {
    auto window = app->windowId();
    return window && xdotool({"mousemove", "--window", *window, std::to_string(x), std::to_string(y), "click",
                              "--repeat", std::to_string(times), "--delay", "90", "1"});
  }

  std::string extractorScript;  // when set, the managed extractor is this shell script
};

// ---- typing

struct TypingWay {
  const char* name;
  std::vector<std::string> keys;  // what the user presses to reach Search from the Now tab; none: a
                                  // click on the Search tab
  const char* typed;
};

// Every way of reaching Search puts the typing into its field, from the first key on.
TEST_F(DailyPathsTest, TypingLandsInTheSearchFieldHoweverSearchIsReached) {
  start("typing", Value::object(), false);
  auto tabs = app->waitForKind("tabs", kTimeout);
  ASSERT_TRUE(tabs) << app->stderrText();
  // With nothing to play the transport is off, "Nothing playing" shows once, and the Queue has
  // its heading as every other tab.
  EXPECT_EQ((*tabs)["controls"], Value({true, true, true}));
  EXPECT_EQ((*tabs)["nothingPlaying"], 1);
  EXPECT_EQ((*tabs)["queueHeading"], "Queue");

  auto fieldHolds = [&](const std::string& text, size_t from) {
    return waitFrom(from, [&](const Value& entry) {
      return entry["kind"] == "place" && entry["tab"] == "tabSearch" && contains(entry["field"], text);
    }, std::chrono::seconds(20));
  };
  // The first start: the field has the focus.
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "q"}));
  EXPECT_TRUE(fieldHolds("q", 0)) << Value(app->reportsOf("place")).dump();

  const int nowX = (*tabs)["now"]["x"], nowY = (*tabs)["now"]["y"];
  const int searchX = (*tabs)["search"]["x"], searchY = (*tabs)["search"]["y"];
  for (const TypingWay& way : {TypingWay{"searchTab", {}, "x"}, TypingWay{"ctrlK", {"ctrl+k"}, "y"},
                               TypingWay{"ctrl4", {"ctrl+4"}, "z"}}) {
    SCOPED_TRACE(way.name);
    size_t before = app->reports().size();
    ASSERT_TRUE(clickAt(nowX, nowY));
    ASSERT_TRUE(waitFrom(before, [](const Value& entry) { return entry["kind"] == "place" && entry["tab"] == "tabNow"; }));
    before = app->reports().size();
    if (way.keys.empty()) ASSERT_TRUE(clickAt(searchX, searchY));
    else ASSERT_TRUE(xdotool({"key", way.keys.front()}));
    std::vector<std::string> keys{"key", "--delay", "60", way.typed};
    ASSERT_TRUE(xdotool(keys));
    EXPECT_TRUE(fieldHolds(way.typed, before)) << Value(app->reportsOf("place")).dump();
  }
}

// A text field that has seen no typing for a while stops its caret blinking, as GTK's entries do,
// by giving up the focus; typing still lands in it, a space too (the native key monitor would
// take a space outside a text field for "toggle"), and a press of the pointer ends the rest.
TEST_F(DailyPathsTest, AnIdleSearchFieldRestsItsCaretAndTypingStillLandsInIt) {
  start("typing", Value::object(), false);
  auto tabs = app->waitForKind("tabs", kTimeout);
  ASSERT_TRUE(tabs) << app->stderrText();
  auto fieldHolds = [&](const std::string& text, size_t from) {
    return waitFrom(from, [&](const Value& entry) {
      return entry["kind"] == "place" && entry["tab"] == "tabSearch" && entry["field"] == text;
    }, std::chrono::seconds(20));
  };
  auto focusChange = [&](bool focused, size_t from) {
    return waitFrom(from, [&](const Value& entry) { return entry["kind"] == "fieldFocus" && entry["focused"] == focused; },
                    std::chrono::seconds(20));
  };
  size_t before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "a"}));
  ASSERT_TRUE(fieldHolds("a", before)) << Value(app->reportsOf("place")).dump();

  before = app->reports().size();
  ASSERT_TRUE(focusChange(false, before)) << "the caret of an idle field never rested";
  before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "--delay", "120", "space", "b"}));
  EXPECT_TRUE(fieldHolds("a b", before)) << Value(app->reportsOf("place")).dump();
  EXPECT_TRUE(focusChange(true, before));

  // Rested again, a click on an empty part of the page ends the rest: the next key goes nowhere.
  before = app->reports().size();
  ASSERT_TRUE(focusChange(false, before));
  ASSERT_TRUE(clickAt((*tabs)["search"]["x"], (*tabs)["search"]["y"].get<int>() + 360));
  settle();
  before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "c"}));
  settle();
  EXPECT_FALSE(focusChange(true, before).has_value());
  EXPECT_EQ(app->reportsOf("place").back()["field"], "a b");
}

// A tab closed by a key while its field has the focus takes the field's caret with it: left
// behind, it blinks unseen and has the page drawn twice a second while a track plays.
TEST_F(DailyPathsTest, ATabClosedByAKeyLeavesNoCaretBehind) {
  start("typing", Value::object(), false);
  ASSERT_TRUE(app->waitForKind("tabs", kTimeout)) << app->stderrText();
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "q"}));
  ASSERT_TRUE(waitFrom(0, [](const Value& entry) { return entry["kind"] == "place" && entry["field"] == "q"; }));
  size_t before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "ctrl+1"}));
  auto caret = waitFrom(before, [](const Value& entry) { return entry["kind"] == "caret" && entry["tab"] == "tabNow"; });
  ASSERT_TRUE(caret) << Value(app->reportsOf("caret")).dump();
  EXPECT_EQ((*caret)["stray"], false);
}

// Keys typed from the moment the window has the focus, while it is still blank, land in the
// Search field once the page is up, in order, a space and Backspace too.
TEST_F(DailyPathsTest, TypingFromTheWindowsFirstFocusLandsInTheSearchField) {
  start("typing", Value::object(), false);
  ASSERT_TRUE(app->windowId()) << app->stderrText();
  ASSERT_TRUE(xdotool({"key", "--delay", "60", "a", "b", "c", "x", "BackSpace", "d", "space", "e", "f"}));
  EXPECT_TRUE(waitFrom(0, [](const Value& entry) {
    return entry["kind"] == "place" && entry["tab"] == "tabSearch" && entry["field"] == "abcd ef";
  }, std::chrono::seconds(60))) << Value(app->reportsOf("place")).dump() << app->stderrText();
}

// Enter after the field has sat idle long enough for its caret to rest runs the search at once.
TEST_F(DailyPathsTest, EnterAfterAPauseRunsTheSearch) {
  startOn("pausedEnter", Value::object(), {{"tone.m4a", 1}}, {tonePage("three.html", "Three tones", 3)});
  ASSERT_TRUE(app->waitForKind("watching", kTimeout)) << app->stderrText();
  const std::string address = site->address("three.html");
  size_t before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "ctrl+k"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "20", address}));
  ASSERT_TRUE(waitFrom(before, [&](const Value& entry) { return entry["kind"] == "place" && entry["field"] == address; }))
      << Value(app->reportsOf("place")).dump();
  // The caret rests: the field gives up the focus while it stays the place of the typing.
  ASSERT_TRUE(waitFrom(before, [](const Value& entry) { return entry["kind"] == "fieldFocus" && entry["focused"] == false; }))
      << "the caret never rested";
  before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "Return"}));
  EXPECT_TRUE(waitFrom(before, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "summary" && contains(entry["text"], "3 results");
  }, std::chrono::seconds(30))) << views();
}

// Ctrl+V outside a text field pastes what was copied into the Search field at the first press.
TEST_F(DailyPathsTest, CtrlVOnAnotherTabPastesIntoTheSearchFieldAtTheFirstPress) {
  start("typing", Value::object(), false);
  auto tabs = app->waitForKind("tabs", kTimeout);
  ASSERT_TRUE(tabs) << app->stderrText();
  // xclip keeps the clipboard on the test's display until the display goes: in a session of its
  // own, since the end of a child of ours ends what it leaves behind in its process group.
  ASSERT_TRUE(runTool("/bin/sh", {"-c", "printf 'copied words' | setsid xclip -selection clipboard -i"}).has_value());
  size_t before = app->reports().size();
  ASSERT_TRUE(clickAt((*tabs)["now"]["x"], (*tabs)["now"]["y"]));
  ASSERT_TRUE(waitFrom(before, [](const Value& entry) { return entry["kind"] == "place" && entry["tab"] == "tabNow"; }));
  before = app->reports().size();
  ASSERT_TRUE(xdotool({"key", "ctrl+v"}));
  EXPECT_TRUE(waitFrom(before, [](const Value& entry) {
    return entry["kind"] == "place" && entry["tab"] == "tabSearch" && entry["field"] == "copied words";
  }, std::chrono::seconds(20))) << Value(app->reportsOf("place")).dump();
}

// ---- long lists

// A page's every track is listed and reachable, not only the first 50.
TEST_F(DailyPathsTest, APageOf320TracksListsEveryTrack) {
  SitePage page = tonePage("many.html", "Many tones", 320);
  startOn("longList", Value{{"count", 320}}, {{"tone.m4a", 1}}, {page});
  auto listed = app->waitForKind("longList", kTimeout);
  ASSERT_TRUE(listed) << app->stderrText();
  EXPECT_EQ((*listed)["rows"], 320);
  EXPECT_EQ((*listed)["summary"], "320 results \u2014 Many tones");
  EXPECT_EQ((*listed)["last"], "Many tones (320)");
  EXPECT_TRUE(waitView("track", "Many tones (320)")) << views();
}

// ---- ids

// The extractor names the second track of both pages "mix-2": each is still its own download,
// and a failed one says which track failed.
TEST_F(DailyPathsTest, TwoPagesWhoseTracksShareAnIdDownloadAsTwoTracksAndAFailureNamesItsTrack) {
  startOn("downloadEach", Value::object(),
          {{"a/one.m4a", 1}, {"a/two.m4a", 2}, {"b/one.m4a", 1}, {"b/two.m4a", 3}},
          {{"a/mix.html", "Mix A", {"one.m4a", "two.m4a"}}, {"b/mix.html", "Mix B", {"one.m4a", "two.m4a", "gone.m4a"}}});
  auto first = app->waitForKind("downloaded", kTimeout);
  ASSERT_TRUE(first) << app->stderrText();
  EXPECT_EQ((*first)["library"], Value({"Mix A (2)"}));
  auto second = waitFrom(0, [](const Value& entry) { return entry["kind"] == "downloaded" && entry["title"] == "Mix B (2)"; });
  ASSERT_TRUE(second) << Value(app->reportsOf("downloaded")).dump() << views();
  EXPECT_EQ((*second)["library"], Value({"Mix A (2)", "Mix B (2)"}));
  const std::string downloads = app->folder() + "/data/Nelm/Downloads";
  EXPECT_EQ(filesNamed(downloads, "", ".m4a").size(), 2u);
  EXPECT_EQ(filesNamed(downloads, "", ".json").size(), 2u);

  auto failed = app->waitForKind("failed", kTimeout);
  ASSERT_TRUE(failed) << app->stderrText();
  const std::string status = (*failed)["status"];
  EXPECT_EQ(status.rfind("Download failed: Mix B (3)", 0), 0u) << status;
  EXPECT_TRUE(contains((*failed)["details"], "yt-dlp exited")) << failed->dump();
}

// ---- one click, one action

// A double-click on a queue row's ✕ removes that row only: the row that takes its place does not
// slide under the pointer.
TEST_F(DailyPathsTest, ADoubleClickOnRemoveTakesOneRowOfTheQueue) {
  SitePage page = tonePage("five.html", "Five tones", 5);
  startOn("queueRemoval", Value{{"count", 5}}, {{"tone.m4a", 1}}, {page});
  auto cross = app->waitForKind("cross", kTimeout);
  ASSERT_TRUE(cross) << app->stderrText();
  ASSERT_TRUE(clickAt((*cross)["place"]["x"], (*cross)["place"]["y"], 2));
  ASSERT_TRUE(app->waitForKind("queue", kTimeout));
  settle();
  auto changes = app->reportsOf("queue");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back()["titles"], Value({"Five tones (1)", "Five tones (3)", "Five tones (4)", "Five tones (5)"}))
      << Value(changes).dump();
}

// ---- whole rows

// Clicking a row below its title's text plays it; Tab from the search field reaches the first
// row, and Enter plays it.
TEST_F(DailyPathsTest, AClickAnywhereOnARowPlaysItAndEnterPlaysTheFocusedRow) {
  SitePage page = tonePage("five.html", "Five tones", 5);
  startOn("rowPlaces", Value::object(), {{"tone.m4a", 30}}, {page});
  auto rows = app->waitForKind("rows", kTimeout);
  ASSERT_TRUE(rows) << app->stderrText();
  EXPECT_EQ((*rows)["focused"], "searchField");

  ASSERT_TRUE(xdotool({"key", "--delay", "120", "Tab", "Return"}));
  EXPECT_TRUE(waitView("track", "Five tones (1)")) << views();
  // The row keeps the focus while the lists redraw for the new track: Tab goes on from there.
  EXPECT_TRUE(waitFrom(0, [](const Value& entry) {
    return entry["kind"] == "focusAfterPlay" && entry["track"] == "Five tones (1)" && entry["row"] == "Five tones (1)";
  })) << Value(app->reportsOf("focusAfterPlay")).dump();

  const auto& row = (*rows)["places"][2];
  const auto& title = (*rows)["titlePlaces"][2];
  const int below = static_cast<int>(title["bottom"].get<double>()) + 4;
  ASSERT_LT(below, row["bottom"].get<double>()) << rows->dump();
  ASSERT_TRUE(clickAt(row["lowX"], below));
  EXPECT_TRUE(waitView("track", "Five tones (3)")) << views();
}

// ---- stale words

// "The playing track stays in the queue" goes once a removal works.
TEST_F(DailyPathsTest, TheQueuesRefusalGoesOnceARemovalWorks) {
  startOn("staleQueueLine", Value::object(), {{"tone.m4a", 30}}, {tonePage("three.html", "Three tones", 3)});
  ASSERT_TRUE(app->waitForKind("refused", kTimeout)) << app->stderrText();
  auto removed = app->waitForKind("removed", kTimeout);
  ASSERT_TRUE(removed) << app->stderrText();
  // The first track plays (under its resolved title); the last one went.
  ASSERT_EQ((*removed)["queue"].size(), 2u);
  EXPECT_EQ((*removed)["queue"][1], "Three tones (2)");
  EXPECT_NE((*removed)["status"], "The playing track stays in the queue");
}

// A failing extractor's text: the line says what went wrong (its "ERROR:" line, after warnings,
// without the advice to report the issue and update), the whole text, bounded, is one hover or
// click away.
TEST_F(DailyPathsTest, AFailureLineShowsTheExtractorsErrorWithoutItsAdvice) {
  const std::string error =
      "ERROR: [youtube] abc: Sign in to confirm your age; please report this issue on  "
      "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
      "Confirm you are on the latest version using  yt-dlp -U";
  std::string script = "#!/bin/sh\necho 'WARNING: [youtube] abc: falling back' >&2\necho '" + error + "' >&2\n";
  // A long tail after it: the page keeps a bounded part of it.
  script += "i=0; while [ $i -lt 400 ]; do echo \"debug line $i of what the extractor tried\" >&2; i=$((i+1)); done\nexit 1\n";
  extractorScript = script;
  start("failureLine", Value::object(), false);
  auto failed = app->waitForKind("failureLine", kTimeout);
  ASSERT_TRUE(failed) << views() << app->stderrText();
  EXPECT_EQ((*failed)["status"], "Search failed: ERROR: [youtube] abc: Sign in to confirm your age") << failed->dump();
  const std::string hover = (*failed)["hover"];
  EXPECT_EQ(hover.rfind("Search failed: WARNING: [youtube] abc: falling back\n" + error + "\n", 0), 0u) << hover;
  EXPECT_TRUE(contains(hover, "debug line 1 of")) << hover;
  EXPECT_FALSE(contains(hover, "debug line 399 of")) << "the full text is bounded";
  EXPECT_LE(hover.size(), 4100u);
  EXPECT_EQ((*failed)["opened"], hover);
  EXPECT_EQ((*failed)["openedShown"], true);
}

// "Search: no extractor installed" goes when an extractor appears, as the guidance does: the
// page hears of it from the host, without looking again and again.
TEST_F(DailyPathsTest, TheMissingExtractorLineGoesWhenTheExtractorAppears) {
  start("staleExtractorLine", Value::object(), false);
  ASSERT_TRUE(waitView("status", "Search: no extractor installed")) << views() << app->stderrText();
  size_t before = app->reports().size();
  ASSERT_TRUE(installSystemExtractor(app->folder() + "/data"));
  EXPECT_TRUE(waitView("guidance", "(hidden)", before)) << views();
  EXPECT_TRUE(waitView("status", "", before)) << views();
  EXPECT_TRUE(app->reportsOf("repeatingTimer").empty());
}

// "Cannot play" goes once another track sounds.
TEST_F(DailyPathsTest, CannotPlayGoesOnceAnotherTrackSounds) {
  startOn("cannotPlayThenNext", Value::object(), {{"tone.m4a", 3}}, {{"two.html", "Two", {"gone.m4a", "tone.m4a"}}});
  auto failed = waitFrom(0, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "status" && contains(entry["text"], "Cannot play");
  });
  ASSERT_TRUE(failed) << views() << app->stderrText();
  size_t from = app->reports().size();
  ASSERT_TRUE(waitFrom(from, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "elapsed" && contains(entry["text"], "0:01");
  })) << views();
  EXPECT_TRUE(waitFrom(from, [](const Value& entry) {
    return entry["kind"] == "view" && entry["name"] == "status" && entry["text"] == "";
  }, std::chrono::seconds(30))) << views();
}

// A failed download stays readable for a few seconds though the queue moves on at once and its
// "Loading…" follows.
TEST_F(DailyPathsTest, AFailureStaysReadableWhileTheQueueMovesOn) {
  startOn("downloadFailsWhileTheQueueMovesOn", Value::object(), {{"tone.m4a", 30}},
          {{"three.html", "Three", {"tone.m4a?n=1", "tone.m4a?n=2", "gone.m4a"}}});
  auto read = app->waitForKind("failureRead", kTimeout);
  ASSERT_TRUE(read) << views() << app->stderrText();
  EXPECT_GE((*read)["ms"].get<double>(), 3000.0) << read->dump();
  EXPECT_TRUE(waitView("track", "Three (2)")) << views();
}

// ---- one title

// The player's own title for a track (the extractor's, once the track is resolved) is what every
// place shows: the result row, the queue, the footer, the system's media controls and the record
// of its download, with the length the engine found.
TEST_F(DailyPathsTest, TheResolvedTitleReachesEveryPlaceAndTheRecord) {
  startOn("resolvedTitle", Value::object(), {{"Morning Walk.m4a", 60}, {"other.m4a", 1}},
          {{"tape.html", "My Mixed Tape", {"Morning%20Walk.m4a", "other.m4a"}}});
  auto resolved = app->waitForKind("resolved", kTimeout);
  ASSERT_TRUE(resolved) << views() << app->stderrText();
  EXPECT_EQ((*resolved)["listed"], "My Mixed Tape (1)");
  const std::string title = (*resolved)["footer"];
  EXPECT_EQ(title, "Morning Walk");
  EXPECT_EQ((*resolved)["queue"], title);
  EXPECT_EQ((*resolved)["results"], title);
  EXPECT_EQ((*resolved)["current"], 0);
  EXPECT_EQ(mprisTitle(), title);

  auto library = app->waitForKind("library", kTimeout);
  ASSERT_TRUE(library) << views() << app->stderrText();
  EXPECT_EQ((*library)["titles"], Value({title}));
  EXPECT_EQ((*library)["durations"], Value({"1:00"}));
  const std::string downloads = app->folder() + "/data/Nelm/Downloads/";
  auto records = filesNamed(downloads, "", ".json");
  ASSERT_EQ(records.size(), 1u);
  Value record = Value::parse(files::readFile(downloads + records[0]).value_or(""), nullptr, false);
  EXPECT_EQ(record["title"], title) << record.dump();
  EXPECT_NEAR(record["duration"].get<double>(), 60.0, 1.0) << record.dump();
}

// A track downloaded before it was ever played, then played: every list calls it what the
// player calls it, with the length the engine learnt while playing, the Library too. A live
// stream's header has no length, and the engine's first guess is short: its true length reaches
// every list, never "0:00" or the guess.
TEST_F(DailyPathsTest, ATrackHasOneNameAndOneLengthInEveryList) {
  startOn("downloadThenPlay", Value::object(), {{"tone330.m4a", 64}, {"live.webm", 64}},
          {{"small.html", "Small tones", {"tone330.m4a", "norange/live.webm"}}});
  struct Case {
    int track;
    const char* title;
    std::vector<const char*> lists;  // where the playing track shows
  };
  for (const Case& c : {Case{1, "tone330", {"results", "queue", "library"}}, Case{2, "live", {"results", "queue"}}}) {
    SCOPED_TRACE(c.title);
    auto shown = waitFrom(0, [&](const Value& entry) { return entry["kind"] == "oneTrack" && entry["track"] == c.track; });
    ASSERT_TRUE(shown) << views() << app->stderrText();
    EXPECT_EQ((*shown)["footer"], c.title);
    const std::string length = (*shown)["length"];
    EXPECT_TRUE(length == "1:03" || length == "1:04") << shown->dump();  // Opus ends a few ms short
    for (const char* list : c.lists) EXPECT_EQ((*shown)[list], Value({c.title, length})) << list << ": " << shown->dump();
  }
}

// ---- the pointer

// "+" on one row and, a moment later, on the next: both count (no tooltip takes the second
// click). Then a click on a result plays from it, and the tracks added with "+" stay queued right
// after it.
TEST_F(DailyPathsTest, QuickClicksOnTwoRowsCountAndTheQueueBuiltWithPlusStays) {
  startOn("plusAndPlay", Value{{"count", 3}}, {{"tone.m4a", 30}}, {tonePage("three.html", "Three tones", 3)});
  auto rows = app->waitForKind("rowButtons", kTimeout);
  ASSERT_TRUE(rows) << app->stderrText();
  const auto& plus = (*rows)["plus"];
  ASSERT_TRUE(clickAt(plus[0]["x"], plus[0]["y"]));
  settle(std::chrono::milliseconds(900));  // the pointer rests on the button long enough for a tooltip
  ASSERT_TRUE(clickAt(plus[1]["x"], plus[1]["y"]));
  auto queued = waitFrom(0, [](const Value& entry) { return entry["kind"] == "queue" && entry["titles"].size() == 2; },
                         std::chrono::seconds(20));
  ASSERT_TRUE(queued) << Value(app->reportsOf("queue")).dump();
  EXPECT_EQ((*queued)["titles"], Value({"Three tones (1)", "Three tones (2)"}));

  // The played track takes the extractor's own title (the file's name) once it is resolved,
  // in every list; the tracks added with "+" keep their places after it.
  const auto& third = (*rows)["titles"][2];
  ASSERT_TRUE(clickAt(third["x"], third["y"]));
  ASSERT_TRUE(waitView("track", "Three tones (3)")) << views();
  ASSERT_TRUE(waitView("track", "tone")) << views();
  settle();
  auto changes = app->reportsOf("queue");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back()["titles"], Value({"Three tones (1)", "Three tones (2)", "tone", "Three tones (1)", "Three tones (2)"}))
      << Value(changes).dump();
}

// ---- closing the window

// A window manager on the test's display (openbox), so that a minimised window is iconified.
class WindowManager {
 public:
  WindowManager() {
    GError* error = nullptr;
    process_ = GObjectRef<GSubprocess>(g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "/usr/bin/openbox", "--sm-disable", nullptr));
    g_clear_error(&error);
    // It runs once it has announced itself on the root window.
    running_ = process_ && runMainLoopUntil([] {
      auto out = runTool("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      return out && contains(*out, "window id");
    }, std::chrono::seconds(30));
  }
  ~WindowManager() {
    if (!process_) return;
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool running() const { return running_; }

 private:
  GObjectRef<GSubprocess> process_;
  bool running_ = false;
};

// The window's ICCCM state ("Normal", "Iconic"), or "" when it has none (withdrawn).
std::string windowState(const std::string& window) {
  auto out = runTool("/usr/bin/xprop", {"-id", window, "WM_STATE"});
  if (!out) return "";
  auto at = out->find("window state: ");
  if (at == std::string::npos) return "";
  at += 14;
  return out->substr(at, out->find('\n', at) - at);
}

struct CloseCase {
  const char* name;
  bool statusArea;      // a status-notifier host is on the bus
  bool iconic;          // × minimises the window (else it is withdrawn)
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseWindowTest : public AppWorldTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  WindowManager manager;
};

// × leaves the application running and within reach: hidden behind the status area's item when a
// panel shows it, minimised when none would.
TEST_P(CloseWindowTest, ClosingLeavesAWayBack) {
  ASSERT_TRUE(manager.running());
  std::unique_ptr<FakeStatusArea> area;
  if (GetParam().statusArea) {
    area = std::make_unique<FakeStatusArea>(bus.connection());
    ASSERT_TRUE(runMainLoopUntil([&] { return area->ready(); }));
  }
  AppUnderTest app(bus.address());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.waitForKind("started")) << app.stderrText();
  if (area) {
    ASSERT_TRUE(runMainLoopUntil([&] { return area->hasItem(); }, std::chrono::seconds(30)));
  }
  auto window = app.windowId();
  ASSERT_TRUE(window);
  ASSERT_TRUE(runMainLoopUntil([&] { return windowState(*window) == "Normal"; }, std::chrono::seconds(30)));

  ASSERT_TRUE(requestWindowClose(*window));
  ASSERT_TRUE(runMainLoopUntil([&] { return !windowViewable(*window); }, std::chrono::seconds(30)));
  EXPECT_TRUE(runMainLoopUntil([&] { return (windowState(*window) == "Iconic") == GetParam().iconic; },
                                std::chrono::seconds(10)))
      << windowState(*window);
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(StatusAreas, CloseWindowTest,
                         ::testing::Values(CloseCase{"noStatusArea", false, true},
                                           CloseCase{"withStatusArea", true, false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// ---- a large library

// A library shown again after its records changed lists them in title order: a track whose title
// changed moves to its new place, a removed one goes, a new one comes in at its place.
TEST_F(DailyPathsTest, TheLibraryKeepsTitleOrderAsItsRecordsChange) {
  app = std::make_unique<AppUnderTest>(
      bus.address(), AppSetup().pageScript("ui-driver.js").pageScript("daily-driver.js")
                         .scriptText("nelmScenario(\"libraryChanges\", {});\n"));
  const std::string downloads = app->folder() + "/data/Nelm/Downloads";
  ASSERT_TRUE(files::createDirectories(downloads));
  auto write = [&](const std::string& id, const std::string& title) {
    Value record{{"id", id}, {"title", title}, {"artist", "Artist"}, {"url", ""}, {"duration", 60}};
    return files::writeInPlace(downloads + "/" + id + ".json", record.dump()) &&
           files::writeInPlace(downloads + "/" + id + ".m4a", "");
  };
  // Ids in another order than the titles, so the listing's order is not already the answer.
  auto idOf = [](int n) { return "t" + std::to_string(100 - n); };
  auto titleOf = [](int n) { return std::string(n < 10 ? "Track 0" : "Track ") + std::to_string(n); };
  for (int n = 1; n <= 30; ++n) ASSERT_TRUE(write(idOf(n), titleOf(n)));
  ASSERT_TRUE(app->start());
  auto before = app->waitForKind("libraryBefore", kTimeout);
  ASSERT_TRUE(before) << app->stderrText();
  std::vector<std::string> expected;
  for (int n = 1; n <= 30; ++n) expected.push_back(titleOf(n));
  EXPECT_EQ((*before)["titles"], Value(expected));

  ASSERT_TRUE(write(idOf(5), "Track 25b"));
  ASSERT_TRUE(files::remove(downloads + "/" + idOf(20) + ".json"));
  ASSERT_TRUE(write("t31", "Track 10b"));
  auto after = app->waitForKind("libraryAfter", kTimeout);
  ASSERT_TRUE(after) << app->stderrText();
  expected.clear();
  for (int n = 1; n <= 30; ++n) {
    if (n == 5 || n == 20) continue;
    expected.push_back(titleOf(n));
    if (n == 10) expected.push_back("Track 10b");
    if (n == 25) expected.push_back("Track 25b");
  }
  EXPECT_EQ((*after)["titles"], Value(expected));
  EXPECT_EQ((*after)["heading"], "30 tracks");
}

// A library of thousands of tracks keeps only the rows in view in the page, and scrolling shows
// every track in its place, the last one included.
TEST_F(DailyPathsTest, ALargeLibraryHoldsOnlyTheRowsInViewAndScrollsToEveryTrack) {
  constexpr int kTracks = 3000;
  app = std::make_unique<AppUnderTest>(
      bus.address(), AppSetup().pageScript("ui-driver.js").pageScript("daily-driver.js")
                         .scriptText("nelmScenario(\"largeLibrary\", " + Value{{"count", kTracks}}.dump() + ");\n"));
  const std::string downloads = app->folder() + "/data/Nelm/Downloads";
  ASSERT_TRUE(files::createDirectories(downloads));
  for (int i = 1; i <= kTracks; ++i) {
    char id[16];
    char title[32];
    std::snprintf(id, sizeof id, "t%05d", i);
    std::snprintf(title, sizeof title, "Track %05d", i);
    Value record{{"id", id}, {"title", title}, {"artist", "Artist"}, {"url", ""}, {"duration", 60}};
    ASSERT_TRUE(files::writeInPlace(downloads + "/" + id + ".json", record.dump()));
    ASSERT_TRUE(files::writeInPlace(downloads + "/" + id + ".m4a", ""));
  }
  ASSERT_TRUE(app->start());
  auto seen = app->waitForKind("largeLibrary", kTimeout);
  ASSERT_TRUE(seen) << app->stderrText();
  EXPECT_EQ((*seen)["heading"], "3000 tracks");
  EXPECT_LT((*seen)["drawn"].get<int>(), 100) << seen->dump();
  EXPECT_LT((*seen)["drawnAtTheEnd"].get<int>(), 100) << seen->dump();
  EXPECT_EQ((*seen)["atStart"], "Track 00001");
  EXPECT_EQ((*seen)["inTheMiddle"], "Track 01501");
  EXPECT_EQ((*seen)["atTheEnd"], "Track 03000");
}

}  // namespace
}  // namespace nelm::test
