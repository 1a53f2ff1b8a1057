#pragma once
// A window manager (openbox) on the test's display, for the tests that need one: minimising a
// window, for one, is the window manager's work. Needs $DISPLAY.

#include <gio/gio.h>

#include "Platform/GObjectRef.h"

namespace nelm::test {

class WindowManager {
 public:
  // Starts openbox on $DISPLAY and waits until it manages the screen (up to a minute, trying
  // again when it does not take the screen).
  WindowManager();
  // Stops it.
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // True once the window manager has announced itself on the screen.
  bool running() const { return running_; }

 private:
  void stop();

  GObjectRef<GSubprocess> process_;
  bool running_ = false;
};

}  // namespace nelm::test
