#pragma once
// An MPRIS 2 media player on the D-Bus session bus (GDBus; no GTK needed): the root interface
// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2, with the
// introspection data from resources/mpris/org.mpris.MediaPlayer2.xml.
//
// Play, Pause, PlayPause, Next and Previous reach the command handler and are answered with
// success; Stop, Seek, SetPosition, Raise and Quit do nothing (the capabilities say so) and are
// answered with success too; OpenUri is refused as not supported. Metadata and PlaybackStatus
// hold what was last set; Rate is the engine's speed (MinimumRate and MaximumRate its range).
// Position is the platform's elapsed time: the last published position, moved on at Rate since
// it was published while the status is Playing (never past the track's length), standing while
// Paused. Metadata, PlaybackStatus and Rate changes are announced with PropertiesChanged, Position
// only answers when asked (as MPRIS prescribes).
//
// One track, one "mpris:trackid": a track begins with the first metadata after beginTrack (or
// the first metadata of all) and keeps its id through every later change of its metadata (a
// length that becomes known, a title); the next track gets another id, also when it is the same
// file. Clients extrapolate the position in the same way from the last one they read, so the
// Seeked signal announces what they cannot foresee: a jump of the engine (seeked), and a new
// track whose first position is more than a second away from its start. A published position
// that only corrects the extrapolation (the engine's clock against this one, a pause landing a
// moment later than announced, a stalled stream) moves Position without a signal.
//
// Everything runs on the main thread (the GLib default main context): construction, the
// setters, destruction, and the command handler, which the bus's method calls reach there.
// Connecting to the bus happens in the background; without a session bus the player publishes
// nowhere and writes one log line.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/NowPlayingInfo.h"
#include "Platform/RemoteCommandCenter.h"

namespace nelm {

class MprisPlayer {
 public:
  struct Options {
    std::string busName;       // org.mpris.MediaPlayer2.<player>
    std::string identity;      // the name shown to the user
    std::string desktopEntry;  // the desktop file's name without ".desktop"
    std::string busAddress;    // empty: the session bus; else a private connection to this bus
    // Monotonic microseconds, for the moving Position and the extrapolation behind Seeked;
    // empty: g_get_monotonic_time.
    std::function<std::int64_t()> clock;
  };
  // Called on the main thread for each command method; its answer goes back to the caller.
  using CommandHandler = std::function<RemoteCommandHandlerStatus(RemoteCommand)>;

  // Main thread. Starts connecting to the bus and returns at once.
  MprisPlayer(Options options, CommandHandler handler);
  // Main thread. Releases the bus name and the object; no handler call follows.
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // The process's player: bus name org.mpris.MediaPlayer2.nelm, identity "Nelm", desktop entry
  // the application id; commands go to RemoteCommandCenter::shared(); the engine's
  // kPlaybackRateNotification, kTrackLoadNotification and kTrackSeekNotification
  // (Platform/NowPlayingInfo.h) reach setRate, beginTrack and seeked. Created on first use, which must be on the main thread; lives until
  // the process ends.
  static MprisPlayer& shared();

  // Main thread; return at once. Replace the published metadata and position (see
  // Platform/MprisValues.h for numbers MPRIS cannot carry) or the playback status. setMetadata
  // emits Seeked only for a new track's unexpected start, or after seeked(a position it cannot
  // place) (see above).
  void setMetadata(const NowPlayingInfo& info);
  void setPlaybackState(PlaybackState state);
  // Main thread; returns at once. The speed playing from now on (1 = normal): Position moves on
  // at it from the position reached so far. A rate that is not a finite number above 0 is
  // ignored; one outside MinimumRate...MaximumRate is held at the nearer end.
  void setRate(double rate);
  // Main thread; returns at once. The next setMetadata starts a new track with a new id; nothing
  // is published until then.
  void beginTrack();
  // Main thread; returns at once. The engine jumped to `seconds` of the track: Position stands
  // there from now on and Seeked announces it. A negative `seconds` (counted back from the end)
  // or one that is not finite leaves the place to the next setMetadata, which then emits Seeked.
  void seeked(double seconds);

  // Main thread. True once the object is exported on a bus (the name may still be pending).
  bool isConnected() const;

  struct State;  // the bus side; opaque outside MprisPlayer.cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace nelm
