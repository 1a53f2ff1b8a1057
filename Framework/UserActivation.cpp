/*
 * Tickets grow with each script sent; grant keeps the last one sent as the boundary that consume
 * checks.
 */
#include "Framework/UserActivation.h"

namespace nelm {

void UserActivation::grant(Clock::time_point now) {
  grantedAt_ = now;
  sentBeforeInput_ = lastSent_;
}

void UserActivation::inputHandled() { grantedAt_.reset(); }

UserActivation::Ticket UserActivation::scriptSent() {
  unfinished_.insert(++lastSent_);
  return lastSent_;
}

void UserActivation::scriptStarted(Ticket ticket) {
  if (unfinished_.contains(ticket)) started_.insert(ticket);
}

void UserActivation::scriptFinished(Ticket ticket) {
  unfinished_.erase(ticket);
  started_.erase(ticket);
}

bool UserActivation::consume(Clock::time_point now) {
  if (!grantedAt_) return false;
  // unfinished_ is ordered, so begin() is the oldest: with 3 sent before the grant, an unfinished
  // ticket 2 refuses, while an unstarted 4 alone does not.
  bool sentBeforeRuns = !unfinished_.empty() && *unfinished_.begin() <= sentBeforeInput_;
  if (sentBeforeRuns || !started_.empty()) return false;
  // A clock reading earlier than the grant counts as stale; once past the refusals, the grant ends
  // either way.
  bool fresh = now >= *grantedAt_ && now - *grantedAt_ <= kLifetime;
  grantedAt_.reset();
  return fresh;
}

}  // namespace nelm
