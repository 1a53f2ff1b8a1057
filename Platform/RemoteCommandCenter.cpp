/*
 * Keeps handlers per command in a registry; when a command arrives, it runs them in turn and folds
 * their answers into one.
 */
#include "Platform/RemoteCommandCenter.h"

#include "Platform/MprisPlayer.h"

namespace nelm {

RemoteCommandCenter& RemoteCommandCenter::shared() {
  static RemoteCommandCenter center;
  MprisPlayer::shared();
  return center;
}

RemoteCommandCenter::Token RemoteCommandCenter::addTarget(RemoteCommand command, Handler handler) {
  return targets_.add(command, std::move(handler));
}

void RemoteCommandCenter::removeTarget(Token token) { targets_.remove(token); }

RemoteCommandHandlerStatus RemoteCommandCenter::handle(RemoteCommand command) {
  auto handlers = targets_.handlersFor(command);
  auto status = RemoteCommandHandlerStatus::success;
  for (const auto& handler : handlers) {
    // Every handler runs even after one has failed; success, failure, success gives commandFailed.
    if ((*handler)() != RemoteCommandHandlerStatus::success) status = RemoteCommandHandlerStatus::commandFailed;
  }
  return status;
}

}  // namespace nelm
