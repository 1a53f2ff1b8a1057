#pragma once
// NowPlaying: shows the current track in the desktop's media controls and relays transport
// commands to the script side as "onRemoteCommand" {"command": text}.
//
// Commands come from the desktop (MPRIS Play, Pause, PlayPause, Next, Previous: "play", "pause",
// "toggle", "next", "previous") and from the in-process notification "NelmTransport", whose text
// object is relayed unchanged. The module keeps no playback state and decides nothing.
//
// Created on the main thread. Method calls arrive on the module's method queue.

#include <atomic>
#include <string>
#include <vector>

#include "Framework/UiModule.h"

namespace nelm {

class NowPlaying : public EventModule {
 public:
  static bool needsMainThreadSetup() { return true; }

  NowPlaying();
  // Main thread, right after construction: registers the five command handlers with
  // RemoteCommandCenter::shared() and the "NelmTransport" observer with the default notification
  // centre, each holding the module weakly. They stay registered for the life of the process.
  void didCreate() override;

  std::vector<std::string> eventNames() const override;

  // Any thread (the method queue); returns at once. One block per call on the main queue
  // replaces the desktop's now-playing record with these four values, unchanged; calls apply
  // in call order.
  void setInfo(const std::string& title, const std::string& artist, double duration, double position);
  // Any thread (the method queue); returns at once. On the main queue, publishes playing when
  // `playing` is true, else paused.
  void setPlaybackState(bool playing);

 protected:
  // Method queue: set / clear hasListeners; nothing else.
  void firstListenerAdded() override;
  void lastListenerRemoved() override;

 private:
  // Sends "onRemoteCommand" with {"command": command} from the calling thread when someone
  // listens; drops it otherwise.
  void emit(const std::string& command);

  std::atomic<bool> hasListeners{false};
};

}  // namespace nelm
