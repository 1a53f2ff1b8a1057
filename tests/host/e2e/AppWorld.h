#pragma once
// The private world every end-to-end test starts the real application in: the test's main thread
// scope, an Xvfb display and a session bus of its own. Fixtures that need more (a sound server, a
// media site, a window manager, a status area) derive from it and add only that.
// Everything runs on the test's main thread.

#include <gtest/gtest.h>

#include <chrono>

#include "AppUnderTest.h"
#include "PrivateDisplay.h"
#include "PrivateSessionBus.h"

namespace nelm::test {

class AppWorldTest : public ::testing::Test {
 protected:
  // Runs the main context for `time`, so that late reports and signals arrive.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(1500)) {
    runMainLoopUntil([] { return false; }, time);
  }

  MainThreadScope mainThread;
  PrivateDisplay display;
  PrivateSessionBus bus;
};

}  // namespace nelm::test
