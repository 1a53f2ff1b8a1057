// The run command's first-run step on its own: seeding the managed extractor from the system's
// yt-dlp, without starting the application.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ostream>
#include <variant>

#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

constexpr const char* kSystemTool = "#!/bin/sh\necho 2023.03.04\n";
constexpr const char* kState = R"({"tools":{"yt-dlp":{"version":"2026.01.01"}}})";
constexpr time_t kStateTime = 1000000000;

enum class DataHome { absolute, unset, relative };

struct Case {
  const char* name;
  DataHome dataHome;
  std::optional<std::string> existing;  // already at Nelm/bin/yt-dlp
  bool systemToolPresent;
  bool seeds;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class SeedExtractorTest : public ::testing::TestWithParam<Case> {
 protected:
  TempDir dir;
};

TEST_P(SeedExtractorTest, CopiesTheSystemToolOnlyWhereNoneIsInstalled) {
  const Case& c = GetParam();
  std::string home = dir / "home";
  std::string dataHome = c.dataHome == DataHome::absolute ? dir / "xdg" : home + "/.local/share";
  std::string otherDataHome = c.dataHome == DataHome::absolute ? home + "/.local/share" : dir / "xdg";
  std::string appData = dataHome + "/Nelm";
  std::string target = appData + "/bin/yt-dlp";
  std::string systemTool = dir / "system/yt-dlp";

  ASSERT_TRUE(files::createDirectories(appData));
  ASSERT_TRUE(files::writeInPlace(appData + "/extractor-state.json", kState));
  utimbuf stateTimes{kStateTime, kStateTime};
  ASSERT_EQ(::utime((appData + "/extractor-state.json").c_str(), &stateTimes), 0);
  if (c.existing) {
    ASSERT_TRUE(files::createDirectories(appData + "/bin"));
    ASSERT_TRUE(files::writeInPlace(target, *c.existing));
  }
  if (c.systemToolPresent) {
    ASSERT_TRUE(files::createDirectories(dir / "system"));
    writeExecutable(systemTool, kSystemTool);
  }

  ScopedEnv homeEnv("HOME", home);
  ScopedEnv dataEnv("XDG_DATA_HOME", c.dataHome == DataHome::absolute ? std::optional<std::string>(dataHome)
                                     : c.dataHome == DataHome::relative ? std::optional<std::string>("xdg")
                                                                        : std::nullopt);
  ScopedEnv toolEnv("NELM_SYSTEM_YTDLP", systemTool);
  auto run = runChild("/bin/bash", {NELM_SEED_SCRIPT}, {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(run));
  const auto& result = std::get<ChildResult>(run);
  EXPECT_TRUE(result.end.succeeded()) << result.err;

  if (c.seeds) {
    EXPECT_EQ(files::readFile(target), kSystemTool);
    EXPECT_TRUE(files::isExecutable(target));
    EXPECT_EQ(lineCount(result.out), 1) << result.out;
    EXPECT_NE(result.out.find(target), std::string::npos) << result.out;
    EXPECT_EQ(files::listDirectory(appData + "/bin"), std::vector<std::string>{"yt-dlp"});
    // The application finds what the run command left.
    EXPECT_EQ(ExtractorTool::path(), target);
  } else {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(files::readFile(target), c.existing);
  }
  EXPECT_EQ(lineCount(result.err), c.systemToolPresent ? 0 : 1) << result.err;
  EXPECT_FALSE(files::exists(otherDataHome + "/Nelm"));
  // The updater's state is never touched.
  EXPECT_EQ(files::readFile(appData + "/extractor-state.json"), kState);
  struct stat info {};
  ASSERT_EQ(::stat((appData + "/extractor-state.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, kStateTime);
}

INSTANTIATE_TEST_SUITE_P(
    FirstRun, SeedExtractorTest,
    ::testing::Values(Case{"MissingIsCopiedIntoXdgDataHome", DataHome::absolute, std::nullopt, true, true},
                      Case{"MissingIsCopiedBelowHomeWithoutXdgDataHome", DataHome::unset, std::nullopt, true, true},
                      Case{"RelativeXdgDataHomeCountsAsUnset", DataHome::relative, std::nullopt, true, true},
                      Case{"AnInstalledExtractorStays", DataHome::absolute, "#!/bin/sh\necho 2026.06.01\n", true, false},
                      Case{"AFileThatCannotRunStaysToo", DataHome::unset, "not a program", true, false},
                      Case{"NoSystemToolLeavesNothing", DataHome::absolute, std::nullopt, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelm::test
