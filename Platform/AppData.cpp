/*
 * Works out XDG base folders from the environment, falling back to the home folder taken from HOME
 * or else from the password database.
 */
#include "Platform/AppData.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nelm {

namespace {

std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed size, and 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_dir;
  // "/" is used when neither HOME nor the password entry gives a home folder.
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else $HOME + fallback.
std::string xdgDir(const char* variable, const char* fallbackBelowHome) {
  // A relative or empty value is ignored: "rel/dir" falls back to the folder below home.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return homeDir() + fallbackBelowHome;
}

}  // namespace

std::string appDataDir() { return xdgDir("XDG_DATA_HOME", "/.local/share") + "/Nelm"; }

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", "/.config"); }

}  // namespace nelm
