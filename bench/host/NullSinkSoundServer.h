#pragma once
// The sound server the playback benchmark plays into: a private PulseAudio server with a null sink
// (real-time playback without a sound card), stopped when its object goes.

#include <gio/gio.h>

#include <string>

namespace nelm::bench {

class NullSinkSoundServer {
 public:
  // Starts the server with its runtime folder in `dir` (off the session bus: a second server there
  // refuses to start) and waits until it answers (blocks up to 10 s); ready() says whether it did.
  explicit NullSinkSoundServer(const std::string& dir);
  ~NullSinkSoundServer();
  NullSinkSoundServer(const NullSinkSoundServer&) = delete;
  NullSinkSoundServer& operator=(const NullSinkSoundServer&) = delete;
  bool ready() const { return ready_; }
  // The value of PULSE_SERVER for its clients.
  const std::string& address() const { return address_; }

 private:
  GSubprocess* server_ = nullptr;
  std::string address_;
  bool ready_ = false;
};

}  // namespace nelm::bench
