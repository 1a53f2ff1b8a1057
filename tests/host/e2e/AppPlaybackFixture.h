#pragma once
// The fixture of the end-to-end tests that play: the real application in its private world
// (AppWorld.h) with a sound server of its own, its page driven by ui-driver.js, and the loopback
// media site it plays from.
// Everything runs on the test's main thread; the waits run the main context and give up after
// kPlayTimeout unless told otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppUnderTest.h"
#include "AppWorld.h"
#include "MediaSite.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"
#include "tests/player/SoundServer.h"

namespace nelm::test {

inline constexpr std::chrono::milliseconds kPlayTimeout = std::chrono::seconds(90);

// The address "nelm://play?v=" of `url`, percent-encoded.
std::string playAddress(const std::string& url);
// Whether `entry` reports that the element `name` shows a text beginning with `prefix`.
bool isView(const Value& entry, const std::string& name, const std::string& prefix);
// Seconds of a "m:ss" text, or -1.
int secondsOf(const std::string& text);

class AppPlaybackTest : public AppWorldTest {
 protected:
  void SetUp() override;

  // Starts the application with `scenario` running in its page.
  void start(const std::string& scenario, const Value& params, bool withExtractor, std::vector<std::string> args = {},
             const std::string& storedSettings = "");
  // Serves a page listing `first` and `second` and starts the application with `scenario` given
  // the page's address as "page".
  void startOnPage(const std::string& scenario, SiteTrack first, SiteTrack second, bool slowSecond = false);
  // Serves a file whose index comes after its audio (about a megabyte: more than the engine keeps
  // of a stream to read its start again) from a server without byte ranges, and starts the
  // application with `scenario` and that file's address. Every load of it fails.
  void startOnStreamStuckAtZero(const std::string& scenario);
  // Serves a 30 s track whose body the server holds back until the test releases it (it answers
  // at once, then sends nothing: a stream that opens but never moves), and starts the application
  // with `scenario`, a load timer of `loadTimeoutMs` and that track's address.
  void startOnHeldStream(const std::string& scenario, int loadTimeoutMs);

  // After the driver pressed "Play" on a failed track: it loads again, and fails again.
  void expectPlayToLoadAndFailAgain();
  // The track `title` is shown, its position moves and its tone reaches the sink.
  void expectPlaying(const std::string& title);

  // The first "view" report of `name` whose text satisfies `match`.
  std::optional<Value> waitView(const std::string& name, const std::function<bool(const std::string&)>& match,
                                std::chrono::milliseconds timeout = kPlayTimeout);
  // The first report, from the `from`th on, of the time label at `seconds` or more.
  std::optional<Value> waitElapsedAtLeast(int seconds, size_t from = 0);
  // The first report from the `from`th on that satisfies `match`.
  std::optional<Value> waitFrom(size_t from, const std::function<bool(const Value&)>& match,
                                std::chrono::milliseconds timeout = kPlayTimeout);
  // Seconds the time label shows in the latest report, or -1.
  int shownSeconds() const;

  // Runs playerctl on the test's bus against the application's media controls (blocks until it
  // ends); what it printed, or nothing when it failed.
  std::optional<std::string> playerctl(std::vector<std::string> args);
  // Whether the sink stays silent through `seconds` of recording (blocks while it records).
  bool sinkSilent(double seconds);

  // What the page reports it shows, for a failure's message.
  std::string views() const { return Value(app->reportsOf("view")).dump(); }

  SoundServer sound;
  std::unique_ptr<MediaSite> site;
  std::unique_ptr<AppUnderTest> app;
};

}  // namespace nelm::test
