/*
 * Keeps key-down monitors in a map keyed by ever-growing tokens, so iterating the map runs them in
 * the order they were installed; the shared instance is a function-local static.
 */
#include "Platform/KeyEvents.h"

#include <vector>

namespace nelm {

KeyEventMonitors& KeyEventMonitors::shared() {
  static KeyEventMonitors monitors;
  return monitors;
}

KeyEventMonitors::Token KeyEventMonitors::addLocalMonitor(Handler handler) {
  Token token = nextToken_++;
  monitors_.emplace(token, std::make_shared<Handler>(std::move(handler)));
  return token;
}

void KeyEventMonitors::removeMonitor(Token token) { monitors_.erase(token); }

std::optional<KeyDownEvent> KeyEventMonitors::dispatch(KeyDownEvent event) {
  // A handler may add or remove monitors while it runs: work on a copy.
  std::vector<std::shared_ptr<Handler>> handlers;
  handlers.reserve(monitors_.size());
  // Copying the shared pointers keeps each handler alive even if it removes itself during the
  // loop.
  for (const auto& [token, handler] : monitors_) handlers.push_back(handler);
  std::optional<KeyDownEvent> current = std::move(event);
  for (const auto& handler : handlers) {
    current = (*handler)(*current);
    if (!current) return std::nullopt;
  }
  return current;
}

void KeyEventMonitors::setResponderProbe(ResponderProbe probe) { probe_ = std::move(probe); }

std::optional<FirstResponder> KeyEventMonitors::keyWindowFirstResponder() const {
  if (!probe_) return std::nullopt;
  return probe_();
}

}  // namespace nelm
