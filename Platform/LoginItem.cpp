#include "Platform/LoginItem.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "BuildConfig.h"
#include "Platform/AppData.h"
#include "Platform/Files.h"

namespace nelm {

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* keyFile) const { g_key_file_free(keyFile); }
};
using KeyFileRef = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string runningExecutable() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

LoginItemError errorFrom(int errnum) { return LoginItemError{errnum, files::describeErrno(errnum)}; }

}  // namespace

std::string quoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return quoted;
}

LoginItem LoginItem::mainApp() { return LoginItem(build::kAppId, runningExecutable()); }

LoginItem::LoginItem(std::string appId, std::string executablePath)
    : appId_(std::move(appId)), executablePath_(std::move(executablePath)) {}

std::string LoginItem::entryPath() const {
  return files::join(files::join(userConfigDir(), "autostart"), appId_ + ".desktop");
}

std::string LoginItem::entryText() const {
  KeyFileRef keyFile(g_key_file_new());
  g_key_file_set_string(keyFile.get(), kGroup, "Type", "Application");
  g_key_file_set_string(keyFile.get(), kGroup, "Name", "NelmPlayer");
  g_key_file_set_string(keyFile.get(), kGroup, "Comment", "Play the audio of YouTube videos");
  // set_string adds the key file's own escaping ("\\" for a backslash) on top of the quoting.
  g_key_file_set_string(keyFile.get(), kGroup, "Exec", quoteExecArgument(executablePath_).c_str());
  g_key_file_set_boolean(keyFile.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(keyFile.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  char* data = g_key_file_to_data(keyFile.get(), &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

LoginItem::Status LoginItem::status() const {
  KeyFileRef keyFile(g_key_file_new());
  if (!g_key_file_load_from_file(keyFile.get(), entryPath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    return Status::notRegistered;
  }
  if (!g_key_file_has_group(keyFile.get(), kGroup)) return Status::notRegistered;
  auto flag = [&](const char* key, bool missing) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(keyFile.get(), kGroup, key, &error);
    if (error) {
      g_error_free(error);
      return missing;
    }
    return value != FALSE;
  };
  if (flag("Hidden", false) || !flag("X-GNOME-Autostart-enabled", true)) return Status::notRegistered;
  return Status::enabled;
}

std::optional<LoginItemError> LoginItem::registerService() const {
  std::string folder = files::join(userConfigDir(), "autostart");
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return errorFrom(errno);
  std::string description;
  if (!files::writeAtomically(entryPath(), entryText(), &description)) {
    int errnum = errno;
    return LoginItemError{errnum, description};
  }
  return std::nullopt;
}

std::optional<LoginItemError> LoginItem::unregisterService() const {
  if (::unlink(entryPath().c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return errorFrom(errno);
}

}  // namespace nelm
