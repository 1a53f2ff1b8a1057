// The user's permission for the page to open an outside address: earned by a press or key, used
// up by one opening, ended when the page has handled the input, lapsing after a while, and never
// lent to a script of the runtime's that may be running in the page (one sent before the input and
// not yet run, or one the page reports started). Times are given, never waited for.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "Framework/UserActivation.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum { grant, consume, handled, scriptSent, scriptStarted, scriptRun } what;
  std::chrono::milliseconds at;
  bool allowed = false;  // for consume: whether the opening goes ahead
  int script = 0;        // for scriptStarted and scriptRun: the index of the script, in sending order
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UserActivationTest : public ::testing::TestWithParam<Case> {};

// Plays the steps; returns each consume's answer. With `onlyWantedReports`, a start report for a
// script sent while the guard wanted none is not delivered, as the page does not send it.
std::vector<bool> replay(const std::vector<Step>& steps, bool onlyWantedReports) {
  const auto start = UserActivation::Clock::time_point{} + 1h;
  UserActivation activation;
  std::vector<UserActivation::Ticket> sent;
  std::vector<bool> wanted;
  std::vector<bool> answers;
  for (const auto& step : steps) {
    switch (step.what) {
      case Step::grant: activation.grant(start + step.at); break;
      case Step::handled: activation.inputHandled(); break;
      case Step::scriptSent:
        wanted.push_back(activation.wantsStartReport());
        sent.push_back(activation.scriptSent());
        break;
      case Step::scriptStarted:
        if (!onlyWantedReports || wanted.at(step.script)) activation.scriptStarted(sent.at(step.script));
        break;
      case Step::scriptRun: activation.scriptFinished(sent.at(step.script)); break;
      case Step::consume: answers.push_back(activation.consume(start + step.at)); break;
    }
  }
  return answers;
}

TEST_P(UserActivationTest, OneOpeningPerFreshPress) {
  std::vector<bool> expected;
  for (const auto& step : GetParam().steps) {
    if (step.what == Step::consume) expected.push_back(step.allowed);
  }
  EXPECT_EQ(replay(GetParam().steps, false), expected);
}

// The page reports a batch's start only while the guard wants it: what the guard decides is the
// same as with every report.
TEST_P(UserActivationTest, ReportsAskedForOnlyWhileAGrantIsThereDecideTheSame) {
  EXPECT_EQ(replay(GetParam().steps, true), replay(GetParam().steps, false));
}

TEST(UserActivationReports, WantedFromAPressUntilItIsUsedHandledOrReplaced) {
  const auto start = UserActivation::Clock::time_point{} + 1h;
  UserActivation activation;
  EXPECT_FALSE(activation.wantsStartReport());
  activation.grant(start);
  EXPECT_TRUE(activation.wantsStartReport());
  EXPECT_TRUE(activation.consume(start + 10ms));
  EXPECT_FALSE(activation.wantsStartReport());
  activation.grant(start + 20ms);
  activation.inputHandled();
  EXPECT_FALSE(activation.wantsStartReport());
}

constexpr auto sent = Step::scriptSent;
constexpr auto started = Step::scriptStarted;
constexpr auto run = Step::scriptRun;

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
                      // A script sent before the press runs in the page ahead of it: while WebKit
                      // has not said it has run, the opening may be its listener's.
                      Case{"NothingWhileAScriptSentBeforeThePressRuns",
                           {{sent, 0ms}, {Step::grant, 10ms}, {Step::consume, 20ms, false}}},
                      Case{"ARefusedScriptLeavesTheGrantToTheUser",
                           {{sent, 0ms}, {Step::grant, 10ms}, {Step::consume, 20ms, false},
                            {run, 30ms, false, 0}, {Step::consume, 40ms, true}}},
                      Case{"EveryScriptSentBeforeThePressMustHaveRun",
                           {{sent, 0ms}, {sent, 0ms}, {Step::grant, 10ms}, {run, 20ms, false, 1},
                            {Step::consume, 30ms, false}, {run, 40ms, false, 0}, {Step::consume, 50ms, true}}},
                      // Scripts sent after the press wait behind the click's own handler.
                      Case{"ScriptsSentAfterThePressDoNotStandInTheWay",
                           {{sent, 0ms}, {run, 5ms, false, 0}, {Step::grant, 10ms}, {sent, 15ms}, {sent, 16ms},
                            {Step::consume, 20ms, true}}},
                      Case{"ALaterPressCountsTheScriptsSentBeforeIt",
                           {{Step::grant, 0ms}, {sent, 5ms}, {Step::grant, 10ms}, {Step::consume, 20ms, false},
                            {run, 30ms, false, 0}, {Step::consume, 40ms, true}}},
                      // ...unless the page says one of them has begun: its listener is running.
                      Case{"NothingWhileAStartedScriptRuns",
                           {{Step::grant, 0ms}, {sent, 5ms}, {started, 6ms, false, 0}, {Step::consume, 10ms, false},
                            {run, 20ms, false, 0}, {Step::consume, 30ms, true}}},
                      // A script sent with no press waiting, reported started all the same,
                      // counts as sent before the press that follows.
                      Case{"AScriptSentBeforeThePressHoldsItOffStartedOrNot",
                           {{sent, 0ms}, {started, 1ms, false, 0}, {Step::grant, 10ms}, {Step::consume, 20ms, false},
                            {run, 30ms, false, 0}, {Step::consume, 40ms, true}}},
                      Case{"AFinishedScriptReportedLateCountsForNothing",
                           {{Step::grant, 0ms}, {sent, 5ms}, {run, 6ms, false, 0}, {started, 7ms, false, 0},
                            {Step::consume, 10ms, true}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
