/*
 * Keeps the last info and state that were set and passes each on to the shared MPRIS player; a
 * title that differs from the last one is also posted for the audio engine.
 */
#include "Platform/NowPlayingInfoCenter.h"

#include "Platform/MprisPlayer.h"
#include "Platform/NotificationCenter.h"

namespace nelm {

NowPlayingInfoCenter& NowPlayingInfoCenter::defaultCenter() {
  static NowPlayingInfoCenter center;
  MprisPlayer::shared();
  return center;
}

void NowPlayingInfoCenter::setNowPlayingInfo(const NowPlayingInfo& info) {
  // This is also true for the first info, since info_ is still empty then, so the first title is
  // always posted.
  bool newTitle = !info_ || info_->title != info.title;
  info_ = info;
  MprisPlayer::shared().setMetadata(info);
  if (newTitle) NotificationCenter::defaultCenter().post(kNowPlayingTitleChanged, Value(info.title));
}

void NowPlayingInfoCenter::setPlaybackState(PlaybackState state) {
  state_ = state;
  MprisPlayer::shared().setPlaybackState(state);
}

}  // namespace nelm
