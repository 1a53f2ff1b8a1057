// The run command's first-run step on its own: seeding the managed extractor, and refreshing the
// seed's own copy later, without starting the application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utime.h>

#include <ostream>

#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "Platform/UniqueFd.h"
#include "tests/tools/SeedFixture.h"

namespace nelm::test {
namespace {

constexpr const char* kSystemTool = "#!/bin/sh\necho 2023.03.04\n";
constexpr const char* kState = R"({"tools":{"yt-dlp":{"version":"2026.01.01"}}})";
constexpr time_t kStateTime = 1000000000;
// Close enough to the system tool's date that no age warning shows.
constexpr const char* kSoonAfterTheSystemTool = "2023-03-10";

enum class DataHome { absolute, unset, relative };

struct FirstRunCase {
  const char* name;
  DataHome dataHome;
  std::optional<std::string> existing;  // already at Nelm/bin/yt-dlp
  bool systemToolPresent;
  bool seeds;
};

void PrintTo(const FirstRunCase& c, std::ostream* out) { *out << c.name; }

using SeedFirstRunTest = SeedCaseTest<FirstRunCase>;

TEST_P(SeedFirstRunTest, CopiesTheSystemToolOnlyWhereNoneIsInstalled) {
  const FirstRunCase& c = GetParam();
  std::string dataHome = c.dataHome == DataHome::absolute ? fx.dir / "xdg" : fx.home + "/.local/share";
  std::string otherDataHome = c.dataHome == DataHome::absolute ? fx.home + "/.local/share" : fx.dir / "xdg";
  std::string appData = dataHome + "/Nelm";
  std::string target = appData + "/bin/yt-dlp";
  std::string systemTool = fx.dir / "system/yt-dlp";

  ASSERT_TRUE(files::createDirectories(appData));
  ASSERT_TRUE(files::writeInPlace(appData + "/extractor-state.json", kState));
  utimbuf stateTimes{kStateTime, kStateTime};
  ASSERT_EQ(::utime((appData + "/extractor-state.json").c_str(), &stateTimes), 0);
  if (c.existing) {
    ASSERT_TRUE(files::createDirectories(appData + "/bin"));
    ASSERT_TRUE(files::writeInPlace(target, *c.existing));
  }
  if (c.systemToolPresent) SeedFixture::writeStandIn(systemTool, kSystemTool);

  SeedEnv env{.namedTool = systemTool, .today = kSoonAfterTheSystemTool};
  if (c.dataHome == DataHome::absolute) env.xdgDataHome = dataHome;
  if (c.dataHome == DataHome::relative) env.xdgDataHome = "xdg";
  // As the application sees it, for the lookup below.
  ScopedEnv homeEnv("HOME", fx.home);
  ScopedEnv dataEnv("XDG_DATA_HOME", env.xdgDataHome);
  ChildResult result = fx.runSeed(env).result;

  if (c.seeds) {
    EXPECT_EQ(files::readFile(target), kSystemTool);
    EXPECT_TRUE(files::isExecutable(target));
    EXPECT_EQ(lineCount(result.out), 1) << result.out;
    EXPECT_NE(result.out.find(target), std::string::npos) << result.out;
    EXPECT_EQ(files::listDirectory(appData + "/bin"), (std::vector<std::string>{"yt-dlp", "yt-dlp.seed"}));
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
    FirstRun, SeedFirstRunTest,
    ::testing::Values(
        FirstRunCase{"MissingIsCopiedIntoXdgDataHome", DataHome::absolute, std::nullopt, true, true},
        FirstRunCase{"MissingIsCopiedBelowHomeWithoutXdgDataHome", DataHome::unset, std::nullopt, true, true},
        FirstRunCase{"RelativeXdgDataHomeCountsAsUnset", DataHome::relative, std::nullopt, true, true},
        FirstRunCase{"AnInstalledExtractorStays", DataHome::absolute, "#!/bin/sh\necho 2026.06.01\n", true, false},
        FirstRunCase{"AFileThatCannotRunStaysToo", DataHome::unset, "not a program", true, false},
        FirstRunCase{"NoSystemToolLeavesNothing", DataHome::absolute, std::nullopt, false, false}),
    CaseName());

// What happens to bin/yt-dlp between a first seed of 2099.01.01 and a later run that finds a
// different yt-dlp.
enum class Meanwhile {
  nothing,
  updaterInstalledThatVersion,  // the updater's state names the seeded version
  updaterInstalledAnother,      // the state names another version (its file has since gone)
  replacedByHand,
  markerRemoved,
};

struct RefreshCase {
  const char* name;
  Meanwhile meanwhile;
  const char* laterVersion;  // what the yt-dlp found by the later run prints
  bool replaces;
};

void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.name; }

using SeedRefreshTest = SeedCaseTest<RefreshCase>;

TEST_P(SeedRefreshTest, ReplacesOnlyItsOwnCopyAndOnlyWithANewerOne) {
  const RefreshCase& c = GetParam();
  std::string first = fx.dir / "first/yt-dlp";
  std::string later = fx.dir / "later/yt-dlp";
  // The later tool's script differs from the first one's even for the same version.
  std::string laterScript = SeedFixture::printing(c.laterVersion) + "# later\n";
  SeedFixture::writeStandIn(first, SeedFixture::printing("2099.01.01"));
  SeedFixture::writeStandIn(later, laterScript);
  // Soon after both versions, so that no age warning shows.
  const SeedEnv firstRun{.namedTool = first, .today = "2099-01-20"};
  const SeedEnv laterRun{.namedTool = later, .today = "2099-01-20"};
  ASSERT_NE(fx.runSeed(firstRun).result.out, "");
  ASSERT_EQ(fx.markerFields()->first, "2099.01.01");

  std::string byHand = "#!/bin/sh\necho 2099.01.15\n";
  switch (c.meanwhile) {
    case Meanwhile::nothing: break;
    case Meanwhile::updaterInstalledThatVersion:
      fx.writeUpdaterState("2099.01.01", ExtractorUpdater::sha256Hex(fx.target).value());
      break;
    case Meanwhile::updaterInstalledAnother: fx.writeUpdaterState("2098.12.01", std::string(64, 'a')); break;
    case Meanwhile::replacedByHand: writeExecutable(fx.target, byHand); break;
    case Meanwhile::markerRemoved: ASSERT_TRUE(files::remove(fx.marker)); break;
  }
  auto before = files::readFile(fx.target);
  auto markerBefore = files::readFile(fx.marker);
  auto stateBefore = files::readFile(fx.state);

  SeedRun run = fx.runSeed(laterRun);

  if (c.replaces) {
    EXPECT_EQ(files::readFile(fx.target), laterScript);
    EXPECT_TRUE(files::isExecutable(fx.target));
    auto fields = fx.markerFields();
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->first, c.laterVersion);
    EXPECT_EQ(fields->second, ExtractorUpdater::sha256Hex(fx.target));
    EXPECT_EQ(lineCount(run.result.out), 1) << run.result.out;
    EXPECT_NE(run.result.out.find(std::string("2099.01.01")), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.out.find(c.laterVersion), std::string::npos) << run.result.out;
    // Nothing half-made is left beside it.
    EXPECT_EQ(files::listDirectory(fx.binDir), (std::vector<std::string>{"yt-dlp", "yt-dlp.seed"}));
    // A further run finds nothing newer and changes nothing.
    EXPECT_EQ(fx.runSeed(laterRun).result.out, "");
    EXPECT_EQ(files::readFile(fx.target), laterScript);
  } else {
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(files::readFile(fx.target), before);
    EXPECT_EQ(files::readFile(fx.marker), markerBefore);
  }
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(files::readFile(fx.state), stateBefore);
}

INSTANTIATE_TEST_SUITE_P(
    LaterRun, SeedRefreshTest,
    ::testing::Values(RefreshCase{"ANewerOneReplacesTheSeededCopy", Meanwhile::nothing, "2099.02.01", true},
                      RefreshCase{"AFourthFieldIsNewer", Meanwhile::nothing, "2099.01.01.1", true},
                      RefreshCase{"AnOlderOneDoesNot", Meanwhile::nothing, "2098.12.31", false},
                      RefreshCase{"TheSameVersionDoesNot", Meanwhile::nothing, "2099.01.01", false},
                      RefreshCase{"TheUpdatersFileStays", Meanwhile::updaterInstalledThatVersion, "2099.02.01", false},
                      RefreshCase{"AStateNamingAnotherVersionLeavesTheSeededCopyOurs",
                                  Meanwhile::updaterInstalledAnother, "2099.02.01", true},
                      RefreshCase{"AFilePutThereByHandStays", Meanwhile::replacedByHand, "2099.02.01", false},
                      RefreshCase{"WithoutItsMarkerTheCopyIsNoLongerTheSeeds", Meanwhile::markerRemoved,
                                  "2099.02.01", false}),
    CaseName());

// An update check holds the updater's lock for its whole run: the seed places nothing meanwhile
// (the check may be installing the release), says so, and seeds once the lock is free.
TEST(SeedUpdaterLock, WhileAnUpdateCheckHoldsTheLockTheSeedPlacesNothing) {
  SeedFixture fx;
  const std::string systemTool = fx.dir / "system/yt-dlp";
  SeedFixture::writeStandIn(systemTool, kSystemTool);
  ASSERT_TRUE(files::createDirectories(fx.appData));
  UniqueFd lock(::open((fx.appData + "/updater.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  ScopedEnv wait("NELM_SEED_LOCK_SECONDS", "1");
  const SeedEnv env{.namedTool = systemTool, .today = kSoonAfterTheSystemTool};

  SeedRun held = fx.runSeed(env);
  EXPECT_FALSE(files::exists(fx.target));
  EXPECT_EQ(files::listDirectory(fx.binDir), std::vector<std::string>{});  // nothing half-made left
  EXPECT_EQ(held.result.out, "");
  EXPECT_EQ(lineCount(held.result.err), 1) << held.result.err;

  lock.reset();
  fx.runSeed(env);
  EXPECT_EQ(files::readFile(fx.target), kSystemTool);
}

}  // namespace
}  // namespace nelm::test
