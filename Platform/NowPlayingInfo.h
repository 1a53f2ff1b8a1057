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

}  // namespace nelm
