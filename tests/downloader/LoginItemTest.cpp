// The login item as an XDG autostart entry.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "Platform/Files.h"
#include "Platform/LoginItem.h"
#include "tests/downloader/DownloaderFixture.h"

namespace nelm::test {
namespace {

// The Exec key of a desktop entry split as launchers do: the key file's string unescaping, then
// the shell-like quoting rules that the freedesktop.org desktop entry rules share with g_shell_parse_argv.
std::vector<std::string> execArguments(const std::string& entryPath) {
  // The result is empty if the file does not load, has no Exec key, or Exec does not parse. Such
  // entries never equal the expected single argument.
  std::vector<std::string> args;
  GKeyFile* keyFile = g_key_file_new();
  if (g_key_file_load_from_file(keyFile, entryPath.c_str(), G_KEY_FILE_NONE, nullptr)) {
    char* exec = g_key_file_get_string(keyFile, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(keyFile);
  return args;
}

class LoginItemTest : public DownloaderFixture {
 protected:
  Answer setLoginItem(bool enabled) {
    return settle([&](auto resolve, auto reject) { downloader->setLoginItem(enabled, resolve, reject); });
  }
  bool isEnabled() {
    return settle([&](auto resolve, auto reject) { downloader->isLoginItemEnabled(resolve, reject); }).value.get<bool>();
  }
  // The fixture points XDG_CONFIG_HOME at data/config, so the entry lands in that folder's
  // autostart directory.
  std::string entry() const { return data / ("config/autostart/" + std::string(build::kAppId) + ".desktop"); }
};

TEST_F(LoginItemTest, RoundTripStartsThisExecutable) {
  EXPECT_FALSE(isEnabled());
  Answer on = setLoginItem(true);
  ASSERT_TRUE(on.resolved) << on.message;
  EXPECT_EQ(on.value, true);
  EXPECT_TRUE(isEnabled());

  char self[4096];
  // readlink does not add a terminating NUL, so the returned length bounds the path.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(length, 0);
  // The entry's command must be this test executable alone, with no arguments.
  EXPECT_EQ(execArguments(entry()), std::vector<std::string>{std::string(self, static_cast<size_t>(length))});
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr) << "GLib's launcher refuses the entry";
  // The session's settings list it under the application's name and icon.
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Nelm");
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
  gchar* iconText = icon ? g_icon_to_string(icon) : nullptr;
  EXPECT_STREQ(iconText, build::kIconName);
  g_free(iconText);
  g_object_unref(info);

  // Already enabled: nothing is written again.
  files::writeInPlace(entry(), files::readFile(entry()).value() + "# kept\n");
  EXPECT_EQ(setLoginItem(true).value, true);
  EXPECT_NE(files::readFile(entry())->find("# kept"), std::string::npos);

  Answer off = setLoginItem(false);
  EXPECT_EQ(off.value, false);
  EXPECT_FALSE(files::exists(entry()));
  EXPECT_FALSE(isEnabled());
  // Disabling twice resolves false both times.
  EXPECT_EQ(setLoginItem(false).value, false) << "removing an item that is not there succeeds";
}

TEST_F(LoginItemTest, AnEntrySwitchedOffByTheSessionIsNotEnabledAndIsRewritten) {
  files::createDirectories(data / "config/autostart");
  // An entry that the session marked as disabled counts as off, and enabling it writes a working
  // entry.
  files::writeInPlace(entry(), "[Desktop Entry]\nType=Application\nExec=nelm\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(isEnabled());
  EXPECT_EQ(setLoginItem(true).value, true);
  EXPECT_TRUE(isEnabled());
}

TEST_F(LoginItemTest, OnlyAnEntryThatStartsThisExecutableIsEnabledAndAForeignOneIsRewritten) {
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(length, 0);
  const std::string executable(self, static_cast<size_t>(length));
  const std::string head = "[Desktop Entry]\nType=Application\n";
  struct Case {
    const char* what;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"another program", head + "Exec=/usr/bin/other-player\n", false},
      {"this executable with other arguments", head + "Exec=" + executable + " --hidden\n", false},
      {"no command at all", head, false},
      {"a command that does not parse", head + "Exec=\"" + executable + "\n", false},
      {"this executable, unquoted", head + "Exec=" + executable + "\n", true},
  };
  files::createDirectories(data / "config/autostart");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files::writeInPlace(entry(), c.text);
    EXPECT_EQ(isEnabled(), c.enabled);
    EXPECT_EQ(setLoginItem(true).value, true);
    EXPECT_EQ(execArguments(entry()), std::vector<std::string>{executable});
    EXPECT_TRUE(isEnabled());
    EXPECT_EQ(files::readFile(entry()) == c.text, c.enabled) << "an entry is rewritten exactly when it is foreign";
  }
}

TEST_F(LoginItemTest, RefusedWritesRejectWithTheSystemsDescription) {
  // Root may write anywhere; a file where the folder belongs refuses even root.
  files::writeInPlace(data / "config", "not a folder");
  Answer on = setLoginItem(true);
  EXPECT_FALSE(on.resolved);
  EXPECT_EQ(on.code, "login_item");
  EXPECT_EQ(on.message, "Not a directory");
  ASSERT_TRUE(on.error);
  EXPECT_EQ(on.error->description, "Not a directory");

  files::remove(data / "config");
  // A folder where the entry belongs makes removing it fail with "Is a directory".
  files::createDirectories(entry() + "/inside");  // a folder in place of the entry
  Answer off = setLoginItem(false);
  EXPECT_EQ(off.code, "login_item");
  EXPECT_EQ(off.message, "Is a directory");
}

TEST(LoginItemEntry, ExecQuotesPathsWithReservedCharacters) {
  TempDir config;
  ScopedEnv configHome("XDG_CONFIG_HOME", config.path());
  for (std::string path : {"/opt/Nelm Player/nelm", "/tmp/a\"b$c`d\\e/nelm", "/tmp/100%/nelm", "/plain/nelm"}) {
    SCOPED_TRACE(path);
    LoginItem item("org.example.Test", path);
    // The test needs registerService to return a false value before it reads the entry.
    ASSERT_FALSE(item.registerService());
    // "%%" stands for one "%" once field codes are expanded at launch.
    std::string expected = path;
    // Every "%" is doubled, for example "/tmp/100%/nelm" becomes "/tmp/100%%/nelm". Adding 2 steps
    // past the inserted pair so the same "%" is not doubled again.
    for (size_t at = 0; (at = expected.find('%', at)) != std::string::npos; at += 2) expected.insert(at, "%");
    EXPECT_EQ(execArguments(item.entryPath()), std::vector<std::string>{expected});
  }
}

}  // namespace
}  // namespace nelm::test
