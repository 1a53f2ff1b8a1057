#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "Platform/Files.h"
#include "Platform/PathWatch.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

namespace fs = std::filesystem;

// The watch follows the file through its folders' lives: every step that touches the file is
// reported, and the watch sits on the deepest folder that exists.
TEST(PathWatch, ReportsEveryChangeOfTheFileWhileItsFoldersComeAndGo) {
  MainThreadScope mainThread;
  TempDir temp;
  const fs::path base = temp.path();
  const fs::path bin = base / "Nelm/bin";
  const fs::path file = bin / "yt-dlp";
  int reports = 0;
  PathWatch watch(file.string(), [&] { ++reports; });
  EXPECT_EQ(watch.watchedFolder(), base.string());

  struct Step {
    const char* what;
    std::function<void()> act;
    fs::path folder;  // watched once the step is reported
  };
  const Step steps[] = {
      {"the file is written into new folders",
       [&] {
         fs::create_directories(bin);
         ASSERT_TRUE(files::writeInPlace(file.string(), "#!/bin/sh\n"));
       },
       bin},
      {"its mode changes", [&] { fs::permissions(file, fs::perms::owner_all); }, bin},
      {"it is moved away", [&] { fs::rename(file, bin / "old"); }, bin},
      {"it is moved back", [&] { fs::rename(bin / "old", file); }, bin},
      {"its folders go", [&] { fs::remove_all(base / "Nelm"); }, base},
      {"they come back with it, moved in whole",
       [&] {
         fs::create_directories(base / "staging/bin");
         ASSERT_TRUE(files::writeInPlace((base / "staging/bin/yt-dlp").string(), "#!/bin/sh\n"));
         fs::rename(base / "staging", base / "Nelm");
       },
       bin},
      {"it is removed", [&] { fs::remove(file); }, bin},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // What earlier steps left in flight is heard before this one starts.
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    reports = 0;
    step.act();
    EXPECT_TRUE(runMainLoopUntil([&] { return reports > 0 && watch.watchedFolder() == step.folder.string(); }))
        << "reports " << reports << ", watching " << watch.watchedFolder();
  }
}

}  // namespace
}  // namespace nelm::test
