#pragma once
// Handlers kept under a key (a notification name, a command) and removable by the token that
// adding them returned. Thread-safe; handlers are handed out as shared copies, so a caller runs
// them without holding the registry's lock and a removal never pulls one from under a caller.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace nelm {

template <class Key, class Handler>
class HandlerRegistry {
 public:
  using Token = std::uint64_t;

  Token add(Key key, Handler handler) {
    std::lock_guard lock(mutex_);
    Token token = nextToken_++;
    entries_.emplace(token, Entry{std::move(key), std::make_shared<Handler>(std::move(handler))});
    return token;
  }

  void remove(Token token) {
    std::lock_guard lock(mutex_);
    entries_.erase(token);
  }

  // The handlers under `key`, in the order they were added.
  std::vector<std::shared_ptr<Handler>> handlersFor(const Key& key) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Handler>> handlers;
    for (const auto& [token, entry] : entries_) {
      if (entry.key == key) handlers.push_back(entry.handler);
    }
    return handlers;
  }

 private:
  struct Entry {
    Key key;
    std::shared_ptr<Handler> handler;
  };
  mutable std::mutex mutex_;
  Token nextToken_ = 1;
  std::map<Token, Entry> entries_;
};

}  // namespace nelm
