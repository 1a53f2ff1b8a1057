/*
 * Writes each line to syslog and standard error, then hands it to the current capture sink under a
 * mutex; Capture swaps its sink in and restores the one it replaced.
 */
#include "Platform/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>

namespace nelm {

namespace {
std::mutex& captureMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& captureSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
}  // namespace

void Log::line(std::string_view text) {
  std::string lineText(text);
  // Passing the text as an argument to "%s" keeps any percent signs in it from being read as
  // directives.
  syslog(LOG_USER | LOG_NOTICE, "%s", lineText.c_str());
  std::string withBreak = lineText + "\n";
  // One write call keeps lines from different threads whole.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, withBreak.data(), withBreak.size());
  std::lock_guard lock(captureMutex());
  if (captureSink()) captureSink()(lineText);
}

Log::Capture::Capture(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(captureMutex());
  // The replaced sink is kept so the destructor can put it back, which lets captures nest.
  previous_ = std::move(captureSink());
  captureSink() = std::move(sink);
}

Log::Capture::~Capture() {
  std::lock_guard lock(captureMutex());
  captureSink() = std::move(previous_);
}

}  // namespace nelm
