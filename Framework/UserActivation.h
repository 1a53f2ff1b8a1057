#pragma once
// The page's permission to open something outside itself, earned only by the user: a press or a
// key on the web view grants it, and it lasts while the page handles that input: until the page
// reports the input handled, the first opening uses it up, or a short while passes (as a
// browser's transient user activation does).
//
// WebKit counts every script the runtime runs in the page as a user gesture, so an opening asked
// for while one of those scripts runs (an event's or a settlement's listener) is never the user's,
// however fresh the grant: scripts are counted from when they are sent until WebKit says they
// have run, and the page handles its messages in the order they were sent.
// Not thread-safe: the main thread owns it.

#include <chrono>
#include <optional>

namespace nelm {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough for a click's handler to run in a busy web process, short enough that a later
  // event from native code cannot ride on an old click when the page never reports the end.
  static constexpr std::chrono::seconds kLifetime{5};

  // The user pressed a button or a key at `now`: one opening is allowed until the input has been
  // handled or kLifetime passes.
  void grant(Clock::time_point now = Clock::now());
  // The page has finished handling the user's input: the grant ends.
  void inputHandled();
  // A script of the runtime's was sent to the page / has run there (or failed).
  void scriptSent();
  void scriptFinished();
  // True, once, when a grant younger than kLifetime is there and no script of the runtime's is
  // running in the page; uses it up. An opening refused because such a script runs leaves the
  // grant to the user's own handler.
  bool consume(Clock::time_point now = Clock::now());

 private:
  std::optional<Clock::time_point> grantedAt_;
  unsigned scriptsInFlight_ = 0;
};

}  // namespace nelm
