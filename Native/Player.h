#pragma once
// Player: the script side's audio engine, one libmpv handle per module instance.
//
// The script side hands it a stream address and a start position and drives pause, seek, speed,
// volume, a loudness normaliser and a loudness meter; the module reports the position
// ("onProgress"), the natural end of a file ("onEnded"), the meter's levels ("onLevels") and a
// file that could not be played ("onError", {"message": the engine's error text}: a missing file,
// one the engine cannot read, an address that does not answer). It keeps no playlist and no
// playback state of its own; the engine keeps speed, volume and filters across loads.
//
// Threads: the exported methods and the listener hooks run on the module's method queue; every
// engine call they make is synchronous and done before they return. One audio event thread per
// instance, started at creation and never stopped, waits on the engine, reads "duration" and
// sends every event. Shared between the two are `hasListeners` (atomic) and the engine's number
// for the latest load's file (under a mutex, see loadEntry_). Position and level events form a
// steady stream (EventDelivery::steady): the script side receives every one, in order, batched
// with the ones after it (levels are drawn as they move: EventDelivery::lively); "onEnded",
// "onError" and the first position past where a file began (it plays) go out promptly.
//
// Events speak for the latest load's file only. Once `load` has returned, nothing more of the file
// it replaced is sent: no position or level (the engine can still report the old file's after it
// took the load in), no end and no error.

#include <mpv/client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Framework/Promise.h"
#include "Framework/UiModule.h"
#include "Native/Player/Engine.h"
#include "Platform/NotificationCenter.h"

namespace nelm {

class Player : public EventModule {
  struct Token {};

 public:
  static bool needsMainThreadSetup() { return false; }

  // Creates the module with a new engine (mpv_create), sets its options, initialises it, observes
  // "time-pos", starts the audio event thread and follows the now-playing title (setMediaTitle). Any thread; does not wait for playback. When
  // the engine cannot be created the module is inert: every method leaves the engine alone,
  // `load` still resolves null and no event is ever sent.
  static std::shared_ptr<Player> create();
  // The same with another engine factory (tests use one that fails).
  static std::shared_ptr<Player> create(const player::EngineFactory& makeEngine);
  // Use create(); the event thread needs the module's shared owner.
  Player(Token, const player::EngineFactory& makeEngine);
  // Stops following the now-playing title; the engine handle is then released (see MpvHandle).
  ~Player() override;

  std::vector<std::string> eventNames() const override;

  // Exported methods. Each runs on the calling thread (the method queue) and returns after its
  // synchronous engine calls; none blocks on playback.

  // Sets the engine's "start" to `startAt` (or "0" unless it is greater than 0), loads `url` in
  // place of whatever is loaded and unpauses, and posts kTrackLoadNotification
  // (Platform/NowPlayingInfo.h); then resolves null on the calling thread before returning.
  // Never rejects: a file that cannot be played is reported later, from the audio
  // event thread, as "onError" (the file it replaced, if any, sends nothing).
  void load(const std::string& url, double startAt, ResolveCallback resolve, RejectCallback reject);
  // Speed clamped to 0.25...4 (not-a-number: 4); posts kPlaybackRateNotification with it
  // (Platform/NowPlayingInfo.h).
  void setSpeed(double v);
  // Adds the normaliser filter, or removes it by its label.
  void setNormalize(bool on);
  // true: adds the meter filter and observes the meter. false: drops every observation, removes
  // the meter filter and observes "time-pos" again (the engine then repeats the current position
  // once).
  void enableLevels(bool on);
  void play();
  void pause();
  // Absolute seek: the number's text goes to the engine unchanged, so a negative value counts back
  // from the end of the file; the engine refuses what it cannot parse ("nan", "inf"). A finite
  // value is posted as kTrackSeekNotification (Platform/NowPlayingInfo.h).
  void seek(double seconds);
  // Volume 0...1 mapped to the engine's 0...100 (not-a-number: 100, negative: 0).
  void setVolume(double v);

  // The engine handle, set once at creation; null when creating the engine failed. Any thread.
  mpv_handle* mpv() const { return mpv_.get(); }
  // Whether the script side listens; any thread.
  bool hasListeners() const { return hasListeners_.load(); }

 protected:
  // Method queue: set and clear hasListeners, nothing else.
  void firstListenerAdded() override;
  void lastListenerRemoved() override;

 private:
  // Runs `eventLoop` on a detached thread that holds the module only weakly until it starts.
  static void startEventThread(const std::shared_ptr<Player>& player);
  // Audio event thread: waits on the engine until it shuts down and sends the events.
  void eventLoop();
  // Audio event thread: "onEnded" for a natural end, "onError" for an engine error, nothing else.
  void handleEndFile(const mpv_event_end_file& end);
  void handlePropertyChange(const mpv_event_property& change);
  // Whether the engine's file `entry` is the latest load's. Holds entryMutex_.
  bool isLoadsEntry(std::int64_t entry) const { return loadEntry_ == kAnyEntry || entry == loadEntry_; }
  // Hands `url` to the engine in place of what it has; the engine's number for the new file, or
  // kAnyEntry when it gave none. Holds entryMutex_.
  std::int64_t loadFile(const std::string& url);
  void setPause(bool paused);
  // Runs one engine command given as texts, synchronously; the result is not looked at.
  void command(const std::vector<std::string>& args);
  // Names what plays after the title the system's now-playing display shows (the page's title for
  // the track), so that the sound server's mixer lists the stream under it. Main thread, from the
  // now-playing centre's kNowPlayingTitleChanged; queues the change and returns at once.
  void setMediaTitle(const std::string& title);

  // A load whose file the engine did not number: every event is taken as the load's.
  static constexpr std::int64_t kAnyEntry = -1;

  const player::MpvHandle mpv_;
  // The engine numbers each file it is given (its playlist entry). `load` sets loadEntry_ while
  // it hands the engine the file; the audio event thread holds the same mutex from reading an
  // event to sending it, so an event read before a load is sent before the load returns.
  std::mutex entryMutex_;
  std::int64_t loadEntry_ = 0;  // guarded by entryMutex_; 0 before the first load
  // Audio event thread only: the file the engine started last, and the one it has opened (0 from
  // a file's start until it is open, and again once it ended).
  std::int64_t startedEntry_ = 0;
  std::int64_t openedEntry_ = 0;
  // Audio event thread only: the opened file's first position, and whether the first one past it
  // (the file plays) was sent.
  std::optional<double> firstPosition_;
  bool startSent_ = false;
  NotificationCenter::Token titleObserver_ = 0;
  std::atomic<bool> hasListeners_{false};
};

}  // namespace nelm
