#include "Platform/NowPlayingInfoCenter.h"

#include "Platform/MprisPlayer.h"

namespace nelm {

NowPlayingInfoCenter& NowPlayingInfoCenter::defaultCenter() {
  static NowPlayingInfoCenter center;
  MprisPlayer::shared();
  return center;
}

void NowPlayingInfoCenter::setNowPlayingInfo(const NowPlayingInfo& info) {
  info_ = info;
  MprisPlayer::shared().setMetadata(info);
}

void NowPlayingInfoCenter::setPlaybackState(PlaybackState state) {
  state_ = state;
  MprisPlayer::shared().setPlaybackState(state);
}

}  // namespace nelm
