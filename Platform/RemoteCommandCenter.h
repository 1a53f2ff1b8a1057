#pragma once
// The system's transport commands (media keys, the desktop's media controls), reached on Linux
// through the MPRIS 2 player of Platform/MprisPlayer.h. Handlers are added per command and run
// whenever the command arrives.

#include <cstdint>
#include <functional>

#include "Platform/HandlerRegistry.h"

namespace nelm {

enum class RemoteCommand { play, pause, togglePlayPause, nextTrack, previousTrack };

// What a handler answers; the answer reaches the client that sent the command.
enum class RemoteCommandHandlerStatus { success = 0, commandFailed = 200 };

class RemoteCommandCenter {
 public:
  using Handler = std::function<RemoteCommandHandlerStatus()>;
  using Token = std::uint64_t;

  // The process's one centre. The first call, on the main thread, also starts the process's
  // MPRIS player (MprisPlayer::shared), which returns at once and never blocks.
  static RemoteCommandCenter& shared();

  // Adds a handler for `command`; safe from any thread. Handlers are never removed by the centre.
  Token addTarget(RemoteCommand command, Handler handler);
  void removeTarget(Token token);

  // Runs every handler of `command` on the calling thread (the main thread for commands from
  // the bus), in the order they were added, and answers success unless one of them failed.
  // With no handler at all the answer is success too.
  RemoteCommandHandlerStatus handle(RemoteCommand command);

 private:
  HandlerRegistry<RemoteCommand, Handler> targets_;
};

}  // namespace nelm
