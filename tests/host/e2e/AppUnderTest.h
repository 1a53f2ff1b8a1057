#pragma once
// The real nelm executable under test: a private copy of it beside a resources folder whose
// main.jsbundle is the reference script UI with a probe before it (probe-prelude.js), started on
// a private session bus with the test probe module preloaded. The probe's reports are JSON lines
// the test reads; the application's standard error goes to a file.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/GObjectRef.h"
#include "Platform/Value.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

// The variables through which the application keeps GL out of its own process and tunes the web
// engine's memory; it sets each one the user has not set.
inline constexpr const char* kOwnVariables[] = {"GDK_GL", "WEBKIT_WEB_RENDER_DEVICE_FILE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                                "Malloc", "JSC_numberOfGCMarkers"};

struct AppSetup {
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;  // value none: unset
  std::vector<std::string> arguments;
  bool withStatusIcon = true;
  std::vector<std::string> pageScripts;  // files under tests/host/e2e run after the reference UI
  std::string pageText;                  // script text run after those files

  AppSetup& env(std::string name, std::optional<std::string> value) {
    environment.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  AppSetup& args(std::vector<std::string> values) {
    arguments = std::move(values);
    return *this;
  }
  // Runs tests/host/e2e/`file` in the page after the reference UI and the probe have loaded.
  AppSetup& pageScript(std::string file) {
    pageScripts.push_back(std::move(file));
    return *this;
  }
  // Runs `text` in the page after the files of pageScript.
  AppSetup& scriptText(std::string text) {
    pageText = std::move(text);
    return *this;
  }
  // Starts the application without any of kOwnVariables, whatever the test's own environment
  // holds, so that it sets them all itself.
  AppSetup& withoutOwnVariables() {
    for (const char* name : kOwnVariables) env(name, std::nullopt);
    return *this;
  }
  AppSetup& withoutStatusIcon() {
    withStatusIcon = false;
    return *this;
  }
};

// What a player engine leaves in the process: libmpv mapped, and its core thread by this name.
inline constexpr const char* kEngineLibrary = "libmpv.so";
inline constexpr const char* kEngineThread = "mpv/mpv core";

class AppUnderTest {
 public:
  AppUnderTest(const std::string& busAddress, AppSetup setup = {});
  // Stops the application if it still runs.
  ~AppUnderTest();
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  // Starts the application; false when it cannot be started.
  bool start();
  // Runs a second instance with `arguments` and waits for it to end; its exit status or -1.
  int launchAgain(const std::vector<std::string>& arguments);

  // The probe's reports so far.
  std::vector<Value> reports() const;
  // Runs the main context until a report satisfies `match`; the first such report.
  std::optional<Value> waitForReport(const std::function<bool(const Value&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same, looking only at the reports from the `from`th on.
  std::optional<Value> waitForReportFrom(size_t from, const std::function<bool(const Value&)>& match,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::optional<Value> waitForKind(const std::string& kind,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Reports of `kind`, in order.
  std::vector<Value> reportsOf(const std::string& kind) const;
  std::string stderrText() const;

  // The X window of the main window (mapped or not), found once through xdotool.
  std::optional<std::string> windowId();
  // Gives the main window the keyboard focus and sends `keys` (xdotool key names) to it.
  bool sendKeys(const std::vector<std::string>& keys);
  // Clicks at (x, y) inside the main window.
  bool click(int x, int y);

  // Waits for the process to end; its exit status, or -1 after `timeout`.
  int waitForExit(std::chrono::milliseconds timeout);
  bool running() const;
  pid_t pid() const;
  // Whether the running process has a thread named `name` (its /proc/PID/task/*/comm).
  bool hasThreadNamed(const std::string& name) const;
  // Whether the running process has mapped a file whose path contains `name` (its /proc/PID/maps).
  bool hasMapped(const std::string& name) const;
  const std::string& folder() const { return dir_.path(); }

 private:
  GObjectRef<GSubprocessLauncher> launcher() const;

  TempDir dir_;
  std::string busAddress_;
  AppSetup setup_;
  GObjectRef<GSubprocess> process_;
  std::optional<std::string> windowId_;
};

// Runs xdotool (or another X tool) with `args`; its standard output, or nothing on failure.
std::optional<std::string> runTool(const std::string& path, const std::vector<std::string>& args);

}  // namespace nelm::test
