// The user's permission for the page to open an outside address: earned by a press or key, used
// up by one opening, lapsing after a while. Times are given, never waited for.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "Framework/UserActivation.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum { grant, consume } what;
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
    if (step.what == Step::grant) {
      activation.grant(start + step.at);
    } else {
      EXPECT_EQ(activation.consume(start + step.at), step.allowed);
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
                      Case{"AClockGoingBackAllowsNothing", {{Step::grant, 1000ms}, {Step::consume, 0ms, false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
