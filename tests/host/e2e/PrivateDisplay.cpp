#include "PrivateDisplay.h"

#include <signal.h>

#include "ReadyLineServer.h"

namespace nelm::test {

PrivateDisplay::PrivateDisplay() {
  // -displayfd: Xvfb picks a free number and prints it once it is ready for clients.
  auto server = startReadyLineServer({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  server_ = std::move(server.process);
  if (server.readyLine.empty()) return;
  name_ = ":" + server.readyLine;
  display_ = std::make_unique<ScopedEnv>("DISPLAY", name_);
}

PrivateDisplay::~PrivateDisplay() {
  display_.reset();
  if (server_) {
    g_subprocess_send_signal(server_.get(), SIGTERM);
    g_subprocess_wait(server_.get(), nullptr, nullptr);
  }
}

}  // namespace nelm::test
