/*
 * Builds the settle-once callback pair. Both callbacks share one PromiseState, and the atomic
 * exchange lets only the first call through, from any thread. The winner moves onSettle out before
 * running it, so its captures are released after that call.
 */
#include "Framework/Promise.h"

#include <atomic>

namespace nelm {

namespace {
struct PromiseState {
  std::atomic<bool> settled{false};
  std::function<void(Settlement)> onSettle;
};
}  // namespace

PromiseCallbacks makePromise(std::function<void(Settlement)> onSettle) {
  auto state = std::make_shared<PromiseState>();
  state->onSettle = std::move(onSettle);
  PromiseCallbacks callbacks;
  callbacks.resolve = [state](Value result) {
    // exchange returns the previous flag, so each later call sees true and returns.
    if (state->settled.exchange(true)) return;
    Settlement settlement;
    settlement.resolved = true;
    settlement.value = std::move(result);
    auto onSettle = std::move(state->onSettle);
    onSettle(std::move(settlement));
  };
  callbacks.reject = [state](const std::string& code, const std::string& message, std::optional<PlatformError> error) {
    if (state->settled.exchange(true)) return;
    Settlement settlement;
    settlement.code = code;
    settlement.message = message;
    settlement.error = std::move(error);
    auto onSettle = std::move(state->onSettle);
    onSettle(std::move(settlement));
  };
  return callbacks;
}

}  // namespace nelm
