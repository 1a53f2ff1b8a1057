/*
 * Observers are kept per name in a registry; a post gathers those of its name and hands them to
 * the main queue, so posting from any thread returns without calling anyone.
 */
#include "Platform/NotificationCenter.h"

#include "Platform/Dispatch.h"

namespace nelm {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
  return observers_.add(name, std::move(observer));
}

void NotificationCenter::removeObserver(Token token) { observers_.remove(token); }

void NotificationCenter::post(const std::string& name, std::optional<Value> object) {
  // The targets are gathered here, on the posting thread, so an observer added after this call
  // does not run for this post.
  auto targets = observers_.handlersFor(name);
  if (targets.empty()) return;
  MainQueue::async([targets = std::move(targets), object = std::move(object)] {
    for (const auto& observer : targets) (*observer)(object);
  });
}

}  // namespace nelm
