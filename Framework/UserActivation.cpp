#include "Framework/UserActivation.h"

namespace nelm {

void UserActivation::grant(Clock::time_point now) { grantedAt_ = now; }

bool UserActivation::consume(Clock::time_point now) {
  if (!grantedAt_) return false;
  bool fresh = now >= *grantedAt_ && now - *grantedAt_ <= kLifetime;
  grantedAt_.reset();
  return fresh;
}

}  // namespace nelm
