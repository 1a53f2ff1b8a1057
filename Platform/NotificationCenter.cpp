#include "Platform/NotificationCenter.h"

#include <vector>

#include "Platform/Dispatch.h"

namespace nelm {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lock(mutex_);
  Token token = nextToken_++;
  observers_.emplace(token, Entry{name, std::make_shared<Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void NotificationCenter::post(const std::string& name, std::optional<Value> object) {
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == name) targets.push_back(entry.observer);
    }
  }
  if (targets.empty()) return;
  MainQueue::async([targets = std::move(targets), object = std::move(object)] {
    for (const auto& observer : targets) (*observer)(object);
  });
}

}  // namespace nelm
