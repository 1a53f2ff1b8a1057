/*
 * Checks where the updater keeps its files below the data folder and how the installed tool is
 * found there. Every path is derived from XDG_DATA_HOME at each call, computing a path creates
 * nothing, and ExtractorTool::path() reports bin/yt-dlp only when it is an executable file there.
 * ensureDirs() is the step that creates bin and tmp, and it keeps whatever already exists.
 */
#include <gtest/gtest.h>

#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "tests/updater_files/DataFolderTest.h"

namespace nelm::test {
namespace {

using Locations = DataFolderTest;

TEST_F(Locations, FollowTheDataFolderAfreshAndCreateNothing) {
  // The inner ScopedEnv overrides the fixture's XDG_DATA_HOME for one iteration, so the second
  // pass shows that the paths are recomputed rather than cached.
  for (const std::string& home : {dataHome(), root_ / "elsewhere"}) {
    ScopedEnv xdg("XDG_DATA_HOME", home);
    EXPECT_EQ(ExtractorUpdater::binDir(), home + "/Nelm/bin");
    EXPECT_EQ(ExtractorUpdater::tmpDir(), home + "/Nelm/tmp");
    EXPECT_EQ(ExtractorUpdater::lockURL(), home + "/Nelm/updater.lock");
    EXPECT_EQ(ExtractorUpdater::stateURL(), home + "/Nelm/extractor-state.json");
    EXPECT_EQ(ExtractorTool::path(), std::nullopt);
  }
  // Not even the folder XDG_DATA_HOME names is created by these calls.
  EXPECT_TRUE(files::listDirectory(root_.path()).empty());
}

TEST_F(Locations, ToolPathYieldsOnlyAnExecutableYtDlpInBin) {
  struct Case {
    const char* name;
    bool makeBin;
    std::function<void(const std::string& candidate)> arrange;
    bool found;
  };
  const Case cases[] = {
      {"no data folder", false, [](const std::string&) {}, false},
      {"empty bin", true, [](const std::string&) {}, false},
      // The lookup tests existence and permission only, not whether the file runs well.
      {"executable that fails", true, [](const std::string& c) { writeExecutable(c, "#!/bin/sh\nexit 3\n"); }, true},
      {"not executable", true, [](const std::string& c) { ASSERT_TRUE(files::writeInPlace(c, "#!/bin/sh\n")); }, false},
      {"a folder in its place", true, [](const std::string& c) { ASSERT_TRUE(files::createDirectories(c)); }, false},
      {"bin is a plain file", false,
       [](const std::string&) {
         ASSERT_TRUE(files::createDirectories(appDataDir()));
         // binDir() becomes an empty plain file, so the candidate path lies below a file and
         // cannot exist.
         ASSERT_TRUE(files::writeInPlace(ExtractorUpdater::binDir(), ""));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no data folder, so files left by the previous case cannot make it
    // pass.
    ASSERT_TRUE(files::removeAll(appDataDir()));
    std::string candidate = files::join(ExtractorUpdater::binDir(), "yt-dlp");
    if (c.makeBin) {
      ASSERT_TRUE(files::createDirectories(ExtractorUpdater::binDir()));
    }
    c.arrange(candidate);
    EXPECT_EQ(ExtractorTool::path(), c.found ? std::optional<std::string>(candidate) : std::nullopt);
  }
}

TEST_F(Locations, ToolPathIgnoresYtDlpOnTheSearchPath) {
  writeExecutable(root_ / "yt-dlp", "#!/bin/sh\necho 2026.06.01\n");
  // A yt-dlp first on the search path is not used; only the one in bin counts, and bin exists but
  // is empty here.
  ScopedEnv path("PATH", root_.path() + ":/usr/bin:/bin");
  ExtractorUpdater::ensureDirs();
  EXPECT_EQ(ExtractorTool::path(), std::nullopt);
}

TEST_F(Locations, EnsureDirsCreatesTheFoldersAndKeepsWhatIsThere) {
  ExtractorUpdater::ensureDirs();
  EXPECT_TRUE(files::isDirectory(ExtractorUpdater::binDir()));
  EXPECT_TRUE(files::isDirectory(ExtractorUpdater::tmpDir()));

  // A leftover partial download in tmp survives a second ensureDirs.
  writeInAppData("tmp/left-over.download.1", "partial");
  ExtractorUpdater::ensureDirs();
  EXPECT_EQ(files::readFile(files::join(ExtractorUpdater::tmpDir(), "left-over.download.1")), "partial");
}

TEST_F(Locations, EnsureDirsLeavesAPlainFileNamedBinAndStillMakesTmp) {
  writeInAppData("bin", "not a folder");
  ExtractorUpdater::ensureDirs();
  // The plain file named bin is kept, no tool can be found through it, and tmp is still created
  // beside it.
  EXPECT_EQ(files::readFile(ExtractorUpdater::binDir()), "not a folder");
  EXPECT_TRUE(files::isDirectory(ExtractorUpdater::tmpDir()));
  EXPECT_EQ(ExtractorTool::path(), std::nullopt);
}

}  // namespace
}  // namespace nelm::test
