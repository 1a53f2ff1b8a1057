#pragma once
// Promise callbacks handed to promise methods. The pair settles one promise at most once: the
// first call of either callback wins, every later call is ignored. Both may be called from any
// thread, and copies may outlive the module call that received them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Value.h"

namespace nelm {

// The platform error that caused a rejection, where there is one.
struct PlatformError {
  std::string domain;  // e.g. "POSIX", "JSON"
  int code = 0;
  std::string description;
};

using ResolveCallback = std::function<void(Value result)>;
using RejectCallback =
    std::function<void(const std::string& code, const std::string& message, std::optional<PlatformError> error)>;

struct Settlement {
  bool resolved = false;
  Value value;  // when resolved
  std::string code;
  std::string message;
  std::optional<PlatformError> error;
};

struct PromiseCallbacks {
  ResolveCallback resolve;
  RejectCallback reject;
};

// Builds a settle-once pair; `onSettle` runs exactly once, on the thread of the winning call,
// and only if one of the two is ever called.
PromiseCallbacks makePromise(std::function<void(Settlement)> onSettle);

}  // namespace nelm
