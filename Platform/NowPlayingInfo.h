#pragma once
// What the system's now-playing display shows: exactly the four values the script side hands
// over, with no validation. Plain data, safe to copy between threads.

#include <string>

namespace nelm {

struct NowPlayingInfo {
  std::string title;
  std::string artist;
  double duration = 0;  // seconds
  double position = 0;  // seconds
};

enum class PlaybackState { playing = 1, paused = 2 };

// What only the audio engine knows, told to the now-playing display through the default
// NotificationCenter (Platform/NotificationCenter.h) by the Player module, which posts them from
// its method queue; the display observes them on the main queue (MprisPlayer::shared).
// The engine plays at a new speed from now on; the object is the speed (a number, 1 = normal).
inline constexpr const char* kPlaybackRateNotification = "NelmPlaybackRate";
// The engine was handed a new file to play (also the same file again); no object. The next
// now-playing info describes a new track.
inline constexpr const char* kTrackLoadNotification = "NelmTrackLoad";
// The engine was sent to another position of its file; the object is the number of seconds it
// was given (a negative one counts back from the end).
inline constexpr const char* kTrackSeekNotification = "NelmTrackSeek";

// The other way: posted by the now-playing centre (Platform/NowPlayingInfoCenter.h) on the
// default NotificationCenter with the new title as its text object whenever the title shown
// changes; the audio engine names its sound-server stream after it.
inline constexpr const char* kNowPlayingTitleChanged = "NelmNowPlayingTitleChanged";

}  // namespace nelm
