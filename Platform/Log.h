#pragma once
// Diagnostic lines: one plain-text line to standard error and to syslog(3), which journald
// collects. The text is never read as a format. Safe from any thread.

#include <functional>
#include <string>
#include <string_view>

namespace nelm {

class Log {
 public:
  static void line(std::string_view text);

  // Test seam: while a LogCapture lives, every line is also handed to its callback (on the
  // thread that logs). Captures nest; the newest one receives the lines.
  class Capture {
   public:
    explicit Capture(std::function<void(const std::string&)> sink);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

   private:
    std::function<void(const std::string&)> previous_;
  };
};

}  // namespace nelm
