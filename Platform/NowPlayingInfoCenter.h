#pragma once
// The system's now-playing display, published on Linux as the MPRIS 2 player's Metadata,
// Position and PlaybackStatus (Platform/MprisPlayer.h). Its Rate, track ids and Seeked signals
// follow the engine's own notifications (Platform/NowPlayingInfo.h), not this centre.

#include <optional>

#include "Platform/NowPlayingInfo.h"

namespace nelm {

class NowPlayingInfoCenter {
 public:
  // The process's one centre. Main thread only; the first call starts the process's MPRIS
  // player (MprisPlayer::shared), which returns at once and never blocks.
  static NowPlayingInfoCenter& defaultCenter();

  // Replace what is shown, whole. Main thread only; return at once. Clients on the bus hear of
  // a change through PropertiesChanged. Without a session bus nothing is shown. A new title is
  // posted as kNowPlayingTitleChanged.
  void setNowPlayingInfo(const NowPlayingInfo& info);
  void setPlaybackState(PlaybackState state);

  // What was last set, whether or not a bus shows it; nothing before the first set. Main thread
  // only.
  const std::optional<NowPlayingInfo>& nowPlayingInfo() const { return info_; }
  std::optional<PlaybackState> playbackState() const { return state_; }

 private:
  std::optional<NowPlayingInfo> info_;
  std::optional<PlaybackState> state_;
};

}  // namespace nelm
