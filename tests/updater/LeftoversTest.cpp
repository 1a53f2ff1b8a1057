// What interrupted writes, downloads and rollbacks of this system left behind goes at the next
// check; nothing else does: not a file of another name or in another folder, not a fresh one, not
// one that its writer still holds, not one behind a folder that is a link.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AppData.h"
#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UniqueFd.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

enum class Left { abandoned, fresh, held, folder, link };

class LeftoversTest : public UpdaterTest {
 protected:
  LeftoversTest() { ExtractorUpdater::ensureDirs(); }

  // Makes `path` as `how` describes; a held file stays locked while `held_` keeps its descriptor.
  void leave(const std::string& path, Left how) {
    if (how == Left::folder) {
      files::createDirectories(path);
    } else if (how == Left::link) {
      ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
      return;
    } else {
      files::writeInPlace(path, "partial");
    }
    if (how == Left::held) {
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);
      held_.push_back(std::move(fd));
    }
    if (how != Left::fresh) makeOld(path);
  }
  // Last written two minutes ago.
  static void makeOld(const std::string& path) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 120;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  MainThreadScope mainThread_;
  std::vector<UniqueFd> held_;
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater();
};

TEST_F(LeftoversTest, NextCheckRemovesOnlyAbandonedFilesOfThisSystemsOwnNames) {
  publish(manifestText(100, {}));
  const std::string data = appDataDir();
  const std::string bin = ExtractorUpdater::binDir();
  const std::string tmp = ExtractorUpdater::tmpDir();
  const std::string uuid = ExtractorUpdater::freshUUIDString();
  files::createDirectories(data + "/Downloads");
  struct Case {
    std::string path;
    Left how;
    bool removed;
  };
  const Case cases[] = {
      {data + "/.tmp-Ab12Cd", Left::abandoned, true},  // the state or a stored value, cut off
      {bin + "/.tmp-xY9zQ1", Left::abandoned, true},   // the copy to yt-dlp.prev, cut off
      {tmp + "/.tmp-Zz00Zz", Left::abandoned, true},   // a rollback's copy, cut off
      {tmp + "/yt-dlp.download." + uuid + ".part-Q1w2E3", Left::abandoned, true},
      {tmp + "/yt-dlp.download." + uuid, Left::abandoned, true},
      {tmp + "/helper.download." + uuid, Left::abandoned, true},
      {tmp + "/yt-dlp.rollback." + uuid, Left::abandoned, true},
      // Writes that may still be going on.
      {data + "/.tmp-fresh1", Left::fresh, false},
      {data + "/.tmp-Held00", Left::held, false},
      {tmp + "/yt-dlp.download." + uuid + ".part-Held01", Left::held, false},
      // Other names, kinds and folders.
      {data + "/settings.json", Left::abandoned, false},
      {data + "/.tmp-longer-name", Left::abandoned, false},
      {data + "/value.tmp-Ab12Cd", Left::abandoned, false},
      {data + "/.tmp-Dir000", Left::folder, false},
      {data + "/.tmp-Lnk000", Left::link, false},
      {data + "/Downloads/.tmp-Ab12Cd", Left::abandoned, false},
      {bin + "/yt-dlp.rollback." + uuid, Left::abandoned, false},
      {tmp + "/yt-dlp.download.not-a-uuid", Left::abandoned, false},
      {tmp + "/notes.txt", Left::abandoned, false},
  };
  for (const auto& c : cases) leave(c.path, c.how);

  int notices = 0;
  auto token = NotificationCenter::defaultCenter().addObserver("NelmExtractorDidChange",
                                                               [&](const std::optional<Value>&) { ++notices; });
  runCheck(*updater_);
  EXPECT_TRUE(runMainLoopUntil([&] { return notices == 1; }));  // the check itself went on
  NotificationCenter::defaultCenter().removeObserver(token);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st{};
    EXPECT_EQ(::lstat(c.path.c_str(), &st) == 0, !c.removed);
  }
}

TEST_F(LeftoversTest, AFolderThatIsALinkIsLeftAloneAndNamedInTheLog) {
  publish(manifestText(100, {}));
  const std::string uuid = ExtractorUpdater::freshUUIDString();
  struct Case {
    std::string folder;  // replaced by a link to a folder outside the data folder
    std::string name;    // a name the clean-up would remove there
  };
  const Case cases[] = {
      {ExtractorUpdater::binDir(), ".tmp-zzzzzz"},
      {ExtractorUpdater::tmpDir(), "yt-dlp.download." + uuid},
  };
  std::vector<std::string> outside, expectedLines;
  for (const auto& c : cases) {
    const std::string elsewhere = scratch_ / files::join("elsewhere", std::to_string(outside.size()));
    ASSERT_TRUE(files::createDirectories(elsewhere));
    ASSERT_TRUE(files::remove(c.folder));
    ASSERT_EQ(::symlink(elsewhere.c_str(), c.folder.c_str()), 0);
    outside.push_back(files::join(elsewhere, c.name));
    leave(outside.back(), Left::abandoned);
    expectedLines.push_back("[Nelm] " + c.folder + " is a symbolic link, not a folder — its leftovers are not removed");
  }
  runCheck(*updater_);
  for (const auto& path : outside) EXPECT_TRUE(files::exists(path)) << path;
  EXPECT_EQ(logLines(), expectedLines);
}

// A writer holds its temporary file locked until it has renamed it into place: a clean-up that
// runs at that very moment, when the file has not been written to for longer than kLeftoverAge
// (a slow flush), leaves it, and the write completes.
TEST_F(LeftoversTest, WritersRenameTheirTemporaryFileWhileStillHoldingItsLock) {
  const std::string folder = scratch_ / "out";
  const std::string target = folder + "/target";
  const std::string source = scratch_ / "source";
  ASSERT_TRUE(files::createDirectories(folder));
  files::writeInPlace(source, "copied bytes");
  server_.put("/body", "downloaded bytes");
  struct Case {
    const char* writer;
    std::function<bool()> write;
    std::string content;
  };
  const Case cases[] = {
      {"writeAtomically", [&] { return files::writeAtomically(target, "written bytes"); }, "written bytes"},
      {"copyFileAtomically", [&] { return files::copyFileAtomically(source, target); }, "copied bytes"},
      {"downloadFile", [&] { return updater_->downloadFile(server_.url("/body"), target); }, "downloaded bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    files::remove(target, true);
    std::vector<std::string> renamed, removed;
    files::setTemporaryRenameObserverForTesting([&](const std::string& temporary) {
      if (files::folderOf(temporary) != folder) return;
      renamed.push_back(temporary);
      makeOld(temporary);  // as if its last write lay two minutes back (a slow flush)
      auto gone = files::removeLeftovers(folder, [](std::string_view) { return true; }, ExtractorUpdater::kLeftoverAge);
      removed.insert(removed.end(), gone.begin(), gone.end());
    });
    const bool written = c.write();
    files::setTemporaryRenameObserverForTesting(nullptr);
    EXPECT_EQ(renamed.size(), 1u);
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(written);
    EXPECT_EQ(files::readFile(target), c.content);
    EXPECT_EQ(files::listDirectory(folder), std::vector<std::string>{"target"});
  }
}

}  // namespace
}  // namespace nelm::test
