/*
 * Bridges the desktop's media controls and the script side. Remote commands and "NelmTransport"
 * notifications become "onRemoteCommand" events, while setInfo and setPlaybackState push track
 * details to the now-playing centre on the main queue. didCreate needs the module to already have
 * a shared owner, because it takes a weak pointer from shared_from_this. The registered handlers
 * then forward through emit, which drops events while no listener is attached.
 */
#include "Native/NowPlaying.h"

#include <memory>
#include <utility>

#include "Framework/ModuleExportTable.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NowPlayingInfoCenter.h"
#include "Platform/RemoteCommandCenter.h"

namespace nelm {

namespace {

// Pairs each remote command with the text sent as the event's command; adding a pair here makes
// didCreate register one more handler.
const std::pair<RemoteCommand, const char*> kCommands[] = {
    {RemoteCommand::play, "play"},
    {RemoteCommand::pause, "pause"},
    {RemoteCommand::togglePlayPause, "toggle"},
    {RemoteCommand::nextTrack, "next"},
    {RemoteCommand::previousTrack, "previous"},
};

}  // namespace

NowPlaying::NowPlaying() = default;

void NowPlaying::didCreate() {
  std::weak_ptr<NowPlaying> weak = std::static_pointer_cast<NowPlaying>(shared_from_this());
  auto& commandCenter = RemoteCommandCenter::shared();
  for (const auto& [command, text] : kCommands) {
    // The text is copied into each handler, and the handler reports success even when the module
    // is gone or nobody listens.
    commandCenter.addTarget(command, [weak, text = std::string(text)] {
      if (auto module = weak.lock()) module->emit(text);
      return RemoteCommandHandlerStatus::success;
    });
  }
  NotificationCenter::defaultCenter().addObserver("NelmTransport", [weak](const std::optional<Value>& object) {
    // A missing or non-text notification object is ignored rather than relayed.
    if (!object || !object->is_string()) return;
    if (auto module = weak.lock()) module->emit(object->get<std::string>());
  });
}

std::vector<std::string> NowPlaying::eventNames() const { return {"onRemoteCommand"}; }

void NowPlaying::firstListenerAdded() { hasListeners = true; }

void NowPlaying::lastListenerRemoved() { hasListeners = false; }

void NowPlaying::emit(const std::string& command) {
  if (!hasListeners) return;
  emitEvent("onRemoteCommand", Value{{"command", command}});
}

void NowPlaying::setInfo(const std::string& title, const std::string& artist, double duration, double position) {
  MainQueue::async([info = NowPlayingInfo{title, artist, duration, position}] {
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(info);
  });
}

void NowPlaying::setPlaybackState(bool playing) {
  MainQueue::async([playing] {
    NowPlayingInfoCenter::defaultCenter().setPlaybackState(playing ? PlaybackState::playing : PlaybackState::paused);
  });
}

const ModuleRegistration initialize_NowPlaying = ModuleRegistration::of<NowPlaying>(
    "NowPlaying", ModuleExportTable{"", {
        exportMethod<&NowPlaying::setInfo>(
            "setInfo:(text)title artist:(text)artist duration:(number)duration position:(number)position"),
        exportMethod<&NowPlaying::setPlaybackState>("setPlaybackState:(boolean)playing"),
    }});

}  // namespace nelm
