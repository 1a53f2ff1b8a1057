#include "Platform/LoginItem.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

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

// The argument list an Exec value stands for (its quoting undone), or nothing when it does not
// parse.
std::optional<std::vector<std::string>> execArguments(const char* exec) {
  int count = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(exec, &count, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> arguments(argv, argv + count);
  g_strfreev(argv);
  return arguments;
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
  // The names and icon the session's settings list the entry under: the application's own.
  g_key_file_set_string(keyFile.get(), kGroup, "Name", "Nelm");
  g_key_file_set_string(keyFile.get(), kGroup, "Comment", "Play the audio of YouTube videos");
  // set_string adds the key file's own escaping ("\\" for a backslash) on top of the quoting.
  g_key_file_set_string(keyFile.get(), kGroup, "Exec", quoteExecArgument(executablePath_).c_str());
  g_key_file_set_string(keyFile.get(), kGroup, "Icon", build::kIconName);
  g_key_file_set_boolean(keyFile.get(), kGroup, "Terminal", FALSE);
  g_key_file_set_boolean(keyFile.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  char* data = g_key_file_to_data(keyFile.get(), &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

LoginItem::Status LoginItem::status() const {
  // Read through files:: so that a FIFO or other special file in its place never holds us.
  auto text = files::readFile(entryPath());
  if (!text) return Status::notRegistered;
  KeyFileRef keyFile(g_key_file_new());
  if (!g_key_file_load_from_data(keyFile.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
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
  // An entry under our name that starts something else (an older install, another copy) is not
  // ours: it reads as not registered, so registering rewrites it.
  char* exec = g_key_file_get_string(keyFile.get(), kGroup, "Exec", nullptr);
  std::optional<std::vector<std::string>> command = exec ? execArguments(exec) : std::nullopt;
  g_free(exec);
  if (!command || command != execArguments(quoteExecArgument(executablePath_).c_str())) return Status::notRegistered;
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
