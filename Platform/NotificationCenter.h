#pragma once
// In-process notifications ("NelmTransport", "NelmExtractorDidChange"): a name and an optional
// object. Observers are called on the main queue, in the order they were added.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Value.h"
#include "Platform/HandlerRegistry.h"

namespace nelm {

class NotificationCenter {
 public:
  using Observer = std::function<void(const std::optional<Value>& object)>;
  using Token = std::uint64_t;

  // The process's one centre (the platform's default centre).
  static NotificationCenter& defaultCenter();

  // Adds an observer for `name`; safe from any thread.
  Token addObserver(const std::string& name, Observer observer);
  void removeObserver(Token token);
  // Posts `name` from any thread and returns at once; each observer of `name` registered at the
  // time of posting runs later on the main queue with `object`.
  void post(const std::string& name, std::optional<Value> object = std::nullopt);

 private:
  HandlerRegistry<std::string, Observer> observers_;
};

}  // namespace nelm
