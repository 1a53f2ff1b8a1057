#pragma once
// What the host benchmarks share: scratch folders, a private session bus, the environment the
// programs run in, the application prepared to run with the test probe, and medians.

#include <gio/gio.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace nelm::bench {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A private dbus-daemon for the benchmark's programs, stopped when the object goes.
class PrivateBus {
 public:
  // Starts the daemon and waits for its address (blocks briefly); address() is empty on failure.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

// An environment (g_strfreev'd when the object goes): this process's, on the private bus, without
// the accessibility bridge (whose registry the private bus would start on demand, which no desktop
// session does).
class Environment {
 public:
  explicit Environment(const std::string& busAddress);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  void set(const char* name, const std::string& value);
  gchar** get() const { return env_; }

 private:
  gchar** env_;
};

// A private copy of the application beside its resources in `dir`, whose main.jsbundle is the test
// probe's prelude, the reference bundle, then `afterBundle` (which must end by calling
// nelmProbeFinish). Sets the data and config folders, the probe and its report file
// (reportPath(dir)) in `env`; returns the program's path. The application, its resources and the
// probe come from this build, or from the build folder that NELM_BENCH_BUILD names.
std::string prepareApplication(const std::string& dir, const std::string& afterBundle, Environment& env);
std::string reportPath(const std::string& dir);

// Starts `argv` with `env` as a child that the caller reaps (exits the benchmark when it cannot).
pid_t startProgram(const std::vector<std::string>& argv, gchar** env);
// Waits until the report file holds `line` (a fragment of one report line); false after
// `timeoutSeconds`.
bool waitForReport(const std::string& reportPath, const std::string& line, int timeoutSeconds);
// SIGTERM, then reaps the child.
void stopProgram(pid_t pid);

double median(std::vector<double> values);

// The "--flag number" pairs of the command line, by flag.
std::map<std::string, int> numberFlags(int argc, char** argv);
// Whether $DISPLAY is set; says on stderr how to get one when it is not.
bool hasDisplay();

}  // namespace nelm::bench
