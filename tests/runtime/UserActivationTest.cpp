// The user's permission for the page to open an outside address: earned by a press or key, used
// up by one opening, ended when the page has handled the input, lapsing after a while, and never
// lent to a script of the runtime's. Times are given, never waited for.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "Framework/UserActivation.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum { grant, consume, handled, scriptSent, scriptRun } what;
  std::chrono::milliseconds at;
  bool allowed = false;  // for consume: whether the opening goes ahead
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UserActivationTest : public ::testing::TestWithParam<Case> {};

TEST_P(UserActivationTest, OneOpeningPerFreshPress) {
  const auto start = UserActivation::Clock::time_point{} + 1h;
  UserActivation activation;
  int index = 0;
  for (const auto& step : GetParam().steps) {
    SCOPED_TRACE(index++);
    switch (step.what) {
      case Step::grant: activation.grant(start + step.at); break;
      case Step::handled: activation.inputHandled(); break;
      case Step::scriptSent: activation.scriptSent(); break;
      case Step::scriptRun: activation.scriptFinished(); break;
      case Step::consume: EXPECT_EQ(activation.consume(start + step.at), step.allowed); break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Openings, UserActivationTest,
    ::testing::Values(Case{"NothingWithoutAPress", {{Step::consume, 0ms, false}}},
                      Case{"APressAllowsOne", {{Step::grant, 0ms}, {Step::consume, 100ms, true}, {Step::consume, 200ms, false}}},
                      Case{"StillFreshAtItsLifetime", {{Step::grant, 0ms}, {Step::consume, 5000ms, true}}},
                      Case{"LapsedAfterItsLifetime", {{Step::grant, 0ms}, {Step::consume, 5001ms, false}}},
                      Case{"ALapsedPressIsGone", {{Step::grant, 0ms}, {Step::consume, 9000ms, false}, {Step::consume, 9001ms, false}}},
                      Case{"PressesDoNotAddUp", {{Step::grant, 0ms}, {Step::grant, 10ms}, {Step::consume, 20ms, true}, {Step::consume, 30ms, false}}},
                      Case{"EachPressAllowsItsOwn", {{Step::grant, 0ms}, {Step::consume, 10ms, true}, {Step::grant, 20ms}, {Step::consume, 30ms, true}}},
                      Case{"AClockGoingBackAllowsNothing", {{Step::grant, 1000ms}, {Step::consume, 0ms, false}}},
                      Case{"AHandledInputAllowsNothingMore", {{Step::grant, 0ms}, {Step::handled, 50ms}, {Step::consume, 60ms, false}}},
                      Case{"NothingWhileARuntimeScriptRuns",
                           {{Step::grant, 0ms}, {Step::scriptSent, 10ms}, {Step::consume, 20ms, false}}},
                      Case{"ARefusedScriptLeavesTheGrantToTheUser",
                           {{Step::grant, 0ms}, {Step::scriptSent, 10ms}, {Step::consume, 20ms, false},
                            {Step::scriptRun, 30ms}, {Step::consume, 40ms, true}}},
                      Case{"EveryScriptMustHaveRun",
                           {{Step::scriptSent, 0ms}, {Step::scriptSent, 0ms}, {Step::grant, 10ms}, {Step::scriptRun, 20ms},
                            {Step::consume, 30ms, false}, {Step::scriptRun, 40ms}, {Step::consume, 50ms, true}}},
                      Case{"ExtraFinishesDoNotCountAhead",
                           {{Step::scriptRun, 0ms}, {Step::grant, 10ms}, {Step::scriptSent, 20ms}, {Step::consume, 30ms, false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
