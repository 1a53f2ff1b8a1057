#pragma once
// A private PulseAudio server with a null sink, for tests that play audio on a machine without a
// sound card. It lives in its own runtime folder and reaches no D-Bus bus, so every test process
// can run one of its own (tests that play can run in parallel), also on a desktop. While it lives, XDG_RUNTIME_DIR and PULSE_SERVER point
// the test process, and children it starts, at it.

#include <memory>
#include <optional>
#include <string>

#include "Platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

class SoundServer {
 public:
  // Starts the server and waits (up to 20 s) until it answers; `ready()` tells whether it did.
  SoundServer();
  // Stops the server (SIGTERM) and waits for it.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  // "NAME=value" entries that point a child process at this server.
  std::vector<std::string> environment() const;

 private:
  TempDir runtimeDir_;
  std::optional<ScopedEnv> runtimeEnv_;
  std::optional<ScopedEnv> serverEnv_;
  std::shared_ptr<ChildProcess> server_;
  bool ready_ = false;
};

// Writes a WAV file of `seconds` of a 440 Hz tone (or of silence) at 44.1 kHz stereo with sox;
// returns false when sox failed.
bool writeTone(const std::string& path, double seconds);
bool writeSilence(const std::string& path, double seconds);
// Pink noise: its measured level differs from one meter reading to the next, so the engine
// announces every reading (it announces a reading only when it changed).
bool writeNoise(const std::string& path, double seconds);
// 64 KiB of bytes that are no audio format (the same bytes every run), as a broken download is.
bool writeRandomBytes(const std::string& path);

}  // namespace nelm::test
