#pragma once
// The servers the playback benchmark plays through, private to it and stopped when their objects
// go: a PulseAudio server with a null sink (real-time playback without a sound card) and a
// loopback HTTP server for the stream.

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

class LoopbackFileServer {
 public:
  // Serves the files of `dir` over HTTP on 127.0.0.1 at a port the system picks; blocks until it
  // listens. port() is 0 when it could not start.
  explicit LoopbackFileServer(const std::string& dir);
  ~LoopbackFileServer();
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  GSubprocess* server_ = nullptr;
  int port_ = 0;
};

}  // namespace nelm::bench
