#pragma once
// The page's permission to open something outside itself, earned only by the user: a press or a
// key on the web view grants it, and it lasts while the page handles that input: until the page
// reports the input handled, the first opening uses it up, or a short while passes (as a
// browser's transient user activation does).
//
// WebKit counts every script the runtime runs in the page as a user gesture, so an opening asked
// for while one of those scripts runs (an event's or a settlement's listener) is never the user's,
// however fresh the grant. The page handles its messages in the order they were sent, so two kinds
// of script may be the one running when an opening is asked for: one sent before the input
// arrived that WebKit has not yet said has run, and one the page has reported started and WebKit
// has not yet said has run. Scripts sent after the input that have not started yet wait behind
// the input's own handlers and never stand in their way.
// Not thread-safe: the main thread owns it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace nelm {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  // Names one script of the runtime's, from when it is sent; later scripts have larger tickets.
  using Ticket = std::uint64_t;
  // Long enough for a click's handler to run in a busy web process, short enough that a later
  // event from native code cannot ride on an old click when the page never reports the end.
  static constexpr std::chrono::seconds kLifetime{5};

  // The user pressed a button or a key at `now`: one opening is allowed until the input has been
  // handled or kLifetime passes. The scripts sent so far run in the page before this input.
  void grant(Clock::time_point now = Clock::now());
  // The page has finished handling the user's input: the grant ends.
  void inputHandled();
  // A script of the runtime's was sent to the page; its ticket names it in the calls below.
  Ticket scriptSent();
  // Whether the page needs to report when the script about to be sent starts: only while a grant
  // is there. A script sent before the user's input is held against the grant until WebKit says
  // it has run, started or not, so reports from scripts sent with no grant would change nothing.
  bool wantsStartReport() const { return grantedAt_.has_value(); }
  // The page reports that the script has begun to run. A ticket never sent, or finished, is ignored.
  void scriptStarted(Ticket ticket);
  // WebKit says the script has run (or failed).
  void scriptFinished(Ticket ticket);
  // True, once, when a grant younger than kLifetime is there and no script of the runtime's may
  // be running in the page (none sent before the input is unfinished, none started is unfinished);
  // uses it up. An opening refused because such a script may run leaves the grant to the user's
  // own handler.
  bool consume(Clock::time_point now = Clock::now());

 private:
  std::optional<Clock::time_point> grantedAt_;
  Ticket lastSent_ = 0;
  Ticket sentBeforeInput_ = 0;
  std::set<Ticket> unfinished_;
  std::set<Ticket> started_;  // reported started and not finished
};

}  // namespace nelm
