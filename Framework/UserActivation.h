#pragma once
// The page's permission to open something outside itself, earned only by the user: a press or a
// key on the web view grants it, the first opening uses it up, and it lapses after a short while
// (as a browser's transient user activation does). Not thread-safe: the main thread owns it.

#include <chrono>
#include <optional>

namespace nelm {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for a click's handler to run in a busy web process, short enough that a later
  // event from native code cannot ride on an old click.
  static constexpr std::chrono::seconds kLifetime{5};

  // The user pressed a button or a key at `now`: one opening is allowed until kLifetime passes.
  void grant(Clock::time_point now = Clock::now());
  // True, once, when a grant younger than kLifetime is there; uses it up.
  bool consume(Clock::time_point now = Clock::now());

 private:
  std::optional<Clock::time_point> grantedAt_;
};

}  // namespace nelm
