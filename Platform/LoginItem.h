#pragma once
// The application's login item (the service-management stand-in) as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<application id>.desktop, whose Exec starts this executable.
// Registering writes the entry, unregistering removes it, the status reads it afresh. Every
// function runs on the caller's thread and blocks on the file system; nothing is cached.

#include <optional>
#include <string>

namespace nelm {

struct LoginItemError {
  int errnum = 0;
  std::string description;  // strerror's text ("Not a directory")
};

class LoginItem {
 public:
  enum class Status { enabled, notRegistered };

  // The main application's item: the application id from the build settings and the path of
  // the running executable.
  static LoginItem mainApp();
  LoginItem(std::string appId, std::string executablePath);

  // The entry's path, worked out afresh from XDG_CONFIG_HOME (else ~/.config).
  std::string entryPath() const;
  // enabled when the entry exists, reads as a desktop entry, is neither hidden nor switched
  // off by the session ("X-GNOME-Autostart-enabled=false") and its Exec starts this executable
  // (the command registerService writes); notRegistered otherwise (a foreign Exec included).
  Status status() const;
  // Writes the entry atomically, creating the autostart folder when needed.
  std::optional<LoginItemError> registerService() const;
  // Removes the entry; an entry that is not there counts as removed.
  std::optional<LoginItemError> unregisterService() const;

  // The desktop entry text written by registerService. Pure.
  std::string entryText() const;

 private:
  std::string appId_;
  std::string executablePath_;
};

// `argument` as one argument of a desktop entry's Exec key: quoted and escaped per the freedesktop.org
// desktop entry rules, "%" doubled. The result still needs the key file's string escaping. Pure.
std::string quoteExecArgument(const std::string& argument);

}  // namespace nelm
