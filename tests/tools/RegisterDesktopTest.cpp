// The run command's registration with the desktop (tools/register-desktop.sh), run on this build
// tree with a private data folder: the desktop entry it leaves is valid, starts this build's
// program, names the application's icon, which is there at every size; removal takes it all away.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "BuildConfig.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

const std::string kBuild = NELM_TEST_BINARY_DIR;

ChildResult runScript(const std::vector<std::string>& args) {
  std::vector<std::string> argv{NELM_REGISTER_SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = runChild("/bin/bash", argv, {.timeout = std::chrono::seconds(60)});
  EXPECT_TRUE(std::holds_alternative<ChildResult>(run));
  const auto* result = std::get_if<ChildResult>(&run);
  return result ? *result : ChildResult{};
}

// The program an entry's Exec starts: the key file's unescaping, then the desktop entry quoting.
std::string execProgram(const std::string& entry) {
  GKeyFile* keyFile = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_file(keyFile, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    char* exec = g_key_file_get_string(keyFile, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      if (argc > 0) program = argv[0];
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(keyFile);
  return program;
}

class RegisterDesktopTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string data = dir / "data";
  ScopedEnv dataHome{"XDG_DATA_HOME", data};
  ScopedEnv home{"HOME", dir / "home"};
  const std::string entry = data + "/applications/" + build::kAppId + ".desktop";
  const std::string icons = data + "/icons/hicolor";
  const std::string iconName = build::kIconName;
  std::vector<std::string> iconFiles() const {
    std::vector<std::string> paths{icons + "/scalable/apps/" + iconName + ".svg",
                                   icons + "/symbolic/apps/" + iconName + "-symbolic.svg"};
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      std::string folder = std::to_string(size) + "x" + std::to_string(size);
      paths.push_back(icons + "/" + folder + "/apps/" + iconName + ".png");
    }
    return paths;
  }
};

TEST_F(RegisterDesktopTest, LeavesAValidEntryForThisBuildsProgramAndTheIconAndRemovesThem) {
  // A build folder reached under a name with a space and a "$": Exec keeps it one argument.
  const std::string through = dir / "my build $HOME";
  ASSERT_EQ(::symlink(kBuild.c_str(), through.c_str()), 0);
  ChildResult done = runScript({through});
  ASSERT_TRUE(done.end.succeeded()) << done.err;

  auto check = runChild("/usr/bin/desktop-file-validate", {entry}, {.timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(check));
  const auto& validation = std::get<ChildResult>(check);
  EXPECT_TRUE(validation.end.succeeded()) << validation.out << validation.err;
  EXPECT_EQ(validation.out + validation.err, "");

  EXPECT_EQ(execProgram(entry), through + "/nelm");
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << "GLib's launcher refuses the entry";
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Nelm");
  gchar* icon = g_icon_to_string(g_app_info_get_icon(G_APP_INFO(info)));
  EXPECT_EQ(std::string(icon ? icon : ""), iconName);
  g_free(icon);
  g_object_unref(info);
  for (const auto& path : iconFiles()) EXPECT_TRUE(files::exists(path)) << path;
  // nelm:// links reach it.
  EXPECT_NE(files::readFile(data + "/applications/mimeinfo.cache").value_or("").find("x-scheme-handler/nelm="),
            std::string::npos);

  ChildResult removed = runScript({"--remove", through});
  ASSERT_TRUE(removed.end.succeeded()) << removed.err;
  EXPECT_FALSE(files::exists(entry));
  for (const auto& path : iconFiles()) EXPECT_FALSE(files::exists(path)) << path;
}

}  // namespace
}  // namespace nelm::test
