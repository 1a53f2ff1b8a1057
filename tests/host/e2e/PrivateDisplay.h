#pragma once
// A private X display for one test: its own Xvfb, so windows, pointer and keyboard focus of tests
// running in parallel never meet. While it lives, DISPLAY names it in the test's environment (the
// application, xdotool and the X helpers all use it).

#include <gio/gio.h>

#include <memory>
#include <string>

#include "Platform/GObjectRef.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

class PrivateDisplay {
 public:
  // Starts Xvfb on a free display number and waits until it accepts clients.
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  GObjectRef<GSubprocess> server_;
  std::string name_;
  std::unique_ptr<ScopedEnv> display_;
};

}  // namespace nelm::test
