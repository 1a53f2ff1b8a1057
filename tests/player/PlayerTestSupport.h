#pragma once
// A Player with a real engine, attached to an event recorder, playing through a private sound
// server; test audio is generated in a temporary folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Native/Player.h"
#include "tests/support/EventRecorder.h"
#include "tests/player/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  // Lets the engine quit, which ends the event thread; the module is then released.
  void TearDown() override;

  // Calls player->load and checks that it resolved null before returning.
  void load(const std::string& url, double startAt = 0);
  // Paths of generated files (made on first use).
  const std::string& tone();     // 3 s, 440 Hz
  const std::string& silence();  // 3 s
  const std::string& noise();    // 3 s of pink noise
  // Reads an engine property as a double (NaN when it cannot be read).
  double engineDouble(const char* name);
  // Reads an engine property as text (empty when it cannot be read).
  std::string engineText(const char* name);
  // Waits until the engine has no file loaded (idle after the end).
  bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  SoundServer sound_;
  TempDir media_;
  std::shared_ptr<EventRecorder> recorder_ = std::make_shared<EventRecorder>();
  std::shared_ptr<Player> player_;

 private:
  std::string tone_, silence_, noise_;
};

}  // namespace nelm::test
