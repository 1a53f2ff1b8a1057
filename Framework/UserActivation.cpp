#include "Framework/UserActivation.h"

namespace nelm {

void UserActivation::grant(Clock::time_point now) { grantedAt_ = now; }

void UserActivation::inputHandled() { grantedAt_.reset(); }

void UserActivation::scriptSent() { ++scriptsInFlight_; }

void UserActivation::scriptFinished() {
  if (scriptsInFlight_ > 0) --scriptsInFlight_;
}

bool UserActivation::consume(Clock::time_point now) {
  if (!grantedAt_ || scriptsInFlight_ > 0) return false;
  bool fresh = now >= *grantedAt_ && now - *grantedAt_ <= kLifetime;
  grantedAt_.reset();
  return fresh;
}

}  // namespace nelm
