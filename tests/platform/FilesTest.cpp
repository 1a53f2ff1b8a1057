/*
 * Checks the file helpers against real folders made by TempDir, which each test creates and
 * discards. The first test races atomic writes against a reading thread; the others drive
 * creation, copying, moving, removal and listing, then check the results through the same helpers.
 * The last test works out the app data folder from environment variables that ScopedEnv sets for
 * one block.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "Platform/AppData.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

TEST(Files, AtomicWritesAreNeverSeenHalfWritten) {
  TempDir dir;
  std::string path = dir / "value.json";
  const std::string small(10, 'a');
  const std::string large(1 << 20, 'b');
  ASSERT_TRUE(files::writeAtomically(path, small));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  // Any read that fails or returns something other than one whole content counts as torn, since
  // only the two whole contents are ever written.
  std::thread reader([&] {
    while (!stop) {
      auto bytes = files::readFile(path);
      if (!bytes || (*bytes != small && *bytes != large)) ++torn;
      ++reads;
    }
  });
  // Even passes write the 1 MiB content and odd passes the 10-byte one, so every write changes the
  // size and a partial file would match neither.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(files::writeAtomically(path, i % 2 ? small : large));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // A reader that never ran would pass the torn check with nothing tested.
  EXPECT_GT(reads.load(), 0);
  // No temporary file is left behind.
  EXPECT_EQ(files::listDirectory(dir.path()), std::vector<std::string>{"value.json"});
}

TEST(Files, AtomicWriteFailsCleanlyWithoutItsFolder) {
  TempDir dir;
  std::string error;
  // The error is the system's text for the missing parent, and the failed write must not create
  // that folder.
  EXPECT_FALSE(files::writeAtomically(dir / "missing/value.json", "x", &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(files::exists(dir / "missing"));
}

TEST(Files, ExecutableMeansARegularFileWeMayRun) {
  TempDir dir;
  writeExecutable(dir / "tool", "#!/bin/sh\n");
  files::writeInPlace(dir / "plain", "x");
  files::createDirectories(dir / "folder");
  // Only the file written by writeExecutable passes; a plain file, a folder and a missing path all
  // fail.
  EXPECT_TRUE(files::isExecutable(dir / "tool"));
  EXPECT_FALSE(files::isExecutable(dir / "plain"));
  EXPECT_FALSE(files::isExecutable(dir / "folder"));
  EXPECT_FALSE(files::isExecutable(dir / "missing"));
}

TEST(Files, CopyKeepsPermissionBitsAndReplaces) {
  TempDir dir;
  writeExecutable(dir / "tool", "new");
  files::writeInPlace(dir / "copy", "old and longer");
  // The source is shorter than the target, so a size of 3 shows the old bytes were cut away rather
  // than overwritten in place.
  ASSERT_TRUE(files::copyFile(dir / "tool", dir / "copy"));
  EXPECT_EQ(files::readFile(dir / "copy"), "new");
  EXPECT_TRUE(files::isExecutable(dir / "copy"));
  EXPECT_EQ(files::size(dir / "copy"), 3u);
}

TEST(Files, CreateRemoveMoveAndList) {
  TempDir dir;
  ASSERT_TRUE(files::createDirectories(dir / "a/b/c"));
  EXPECT_TRUE(files::createDirectories(dir / "a/b/c"));  // already there
  files::writeInPlace(dir / "a/b/c/f", "1");
  EXPECT_FALSE(files::createDirectories(dir / "a/b/c/f"));  // a file stands there
  ASSERT_TRUE(files::move(dir / "a/b/c/f", dir / "a/g"));
  // The names come back sorted, and the moved file now sits beside the emptied folder chain.
  EXPECT_EQ(files::listDirectory(dir / "a"), (std::vector<std::string>{"b", "g"}));
  EXPECT_FALSE(files::remove(dir / "a/b"));  // not empty
  // The second argument makes removing a missing path succeed; the same call without it fails.
  EXPECT_TRUE(files::remove(dir / "nothing", true));
  EXPECT_FALSE(files::remove(dir / "nothing"));
  EXPECT_TRUE(files::removeAll(dir / "a"));
  EXPECT_FALSE(files::exists(dir / "a"));
  EXPECT_EQ(files::join("/x/", "y"), "/x/y");
  EXPECT_EQ(files::join("/x", "y"), "/x/y");
}

TEST(Files, FolderOfAPath) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/opt/nelm/bin/nelm", "/opt/nelm/bin"},
      {"/nelm", "/"},
      {"nelm", "."},
      {"bin/nelm", "bin"},
      {"resources/", "resources"},
  };
  // The last component is dropped, and a trailing slash is dropped first: a root file gives "/", a
  // bare name gives ".".
  for (const auto& c : cases) EXPECT_EQ(files::folderOf(c.path), c.folder) << c.path;
}

TEST(AppData, FollowsXdgDataHomeAfreshOnEveryCall) {
  TempDir dir;
  {
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    // A set, absolute XDG_DATA_HOME gets "/Nelm" appended directly.
    EXPECT_EQ(appDataDir(), dir.path() + "/Nelm");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", dir.path());
    // With XDG_DATA_HOME unset, the folder falls back to HOME followed by ".local/share/Nelm".
    EXPECT_EQ(appDataDir(), dir.path() + "/.local/share/Nelm");
    ScopedEnv relative("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
    EXPECT_EQ(appDataDir(), dir.path() + "/.local/share/Nelm");
  }
  EXPECT_FALSE(files::exists(dir / "Nelm"));  // working it out creates nothing
}

}  // namespace
}  // namespace nelm::test
