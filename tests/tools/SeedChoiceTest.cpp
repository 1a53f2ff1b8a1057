// Which yt-dlp the seed script copies when several are on the machine, and what it says about the
// age of the one it leaves in place.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <vector>

#include "Platform/Files.h"
#include "tests/tools/SeedFixture.h"

namespace nelm::test {
namespace {

using namespace std::chrono_literals;

// Stand-ins with versions far ahead of any real yt-dlp, so that those on the machine
// (/usr/bin/yt-dlp, /usr/local/bin/yt-dlp) never win.
struct ChoiceCase {
  const char* name;
  std::optional<std::string> onPath;     // script of the yt-dlp first on PATH
  std::optional<std::string> inLocalBin;  // script of ~/.local/bin/yt-dlp
  std::optional<std::string> named;      // script of the yt-dlp named by NELM_SYSTEM_YTDLP
  std::optional<std::string> winner;     // whose script ends up in bin/yt-dlp; nothing: none
  const char* winnerVersion;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

std::string prints(const char* version) { return SeedFixture::printing(version); }

using SeedChoiceTest = SeedCaseTest<ChoiceCase>;

TEST_P(SeedChoiceTest, CopiesTheNewestThatTellsItsVersion) {
  const ChoiceCase& c = GetParam();
  if (c.onPath) SeedFixture::writeStandIn(fx.pathDir + "/yt-dlp", *c.onPath);
  if (c.inLocalBin) SeedFixture::writeStandIn(fx.localBin + "/yt-dlp", *c.inLocalBin);
  std::optional<std::string> named;
  if (c.named) {
    named = fx.dir / "named/yt-dlp";
    SeedFixture::writeStandIn(*named, *c.named);
  }

  SeedRun run = fx.runSeed({.namedTool = named, .today = "2099-01-20"});

  if (c.winner) {
    EXPECT_EQ(files::readFile(fx.target), c.winner);
    ASSERT_TRUE(fx.markerFields());
    EXPECT_EQ(fx.markerFields()->first, c.winnerVersion);
    EXPECT_EQ(lineCount(run.result.out), 1) << run.result.out;
    EXPECT_NE(run.result.out.find(c.winnerVersion), std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.err, "");
  } else {
    EXPECT_FALSE(files::exists(fx.target));
    EXPECT_FALSE(files::exists(fx.marker));
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(lineCount(run.result.err), 1) << run.result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SeveralOnTheMachine, SeedChoiceTest,
    ::testing::Values(
        ChoiceCase{"TheNewerOnPathWins", prints("2099.01.02"), prints("2099.01.01"), {}, prints("2099.01.02"),
                   "2099.01.02"},
        ChoiceCase{"TheNewerInLocalBinWins", prints("2099.01.01"), prints("2099.01.02"), {}, prints("2099.01.02"),
                   "2099.01.02"},
        ChoiceCase{"FieldsCompareAsNumbers", prints("2099.01.01.9"), prints("2099.01.01.10"), {},
                   prints("2099.01.01.10"), "2099.01.01.10"},
        ChoiceCase{"AFourthFieldIsNewerThanNone", prints("2099.01.01"), prints("2099.01.01.1"), {},
                   prints("2099.01.01.1"), "2099.01.01.1"},
        ChoiceCase{"GarbageForAVersionIsIgnored", prints("2999.12.31 (nightly)"), prints("2099.01.01"), {},
                   prints("2099.01.01"), "2099.01.01"},
        ChoiceCase{"AToolThatFailsIsIgnored", "#!/bin/sh\necho 2999.12.31\nexit 1\n", prints("2099.01.01"), {},
                   prints("2099.01.01"), "2099.01.01"},
        ChoiceCase{"ANamedToolIsTheOnlyOneAsked", prints("2099.05.05"), prints("2099.05.05"), prints("2099.01.01"),
                   prints("2099.01.01"), "2099.01.01"},
        ChoiceCase{"ANamedToolWithoutAVersionIsNotCopied", prints("2099.05.05"), {}, prints("yt-dlp"), {}, ""}),
    CaseName());

// True once the process is gone or has ended and waits to be reaped.
bool ended(pid_t pid) {
  auto stat = files::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  auto close = stat->rfind(')');
  return close == std::string::npos || stat->substr(close + 2, 1) == "Z";
}

TEST(SeedChoice, AToolThatHangsOnVersionIsSkippedWithinItsBound) {
  SeedFixture fx;
  // Ignores the polite signal and leaves a child of its own holding the output pipe.
  std::string pids = fx.dir / "hanging.pids";
  SeedFixture::writeStandIn(fx.pathDir + "/yt-dlp", "#!/bin/sh\necho $$ >>'" + pids +
                                                        "'\ntrap '' TERM\nsleep 3600 &\necho $! >>'" + pids +
                                                        "'\nsleep 3600\n");
  SeedFixture::writeStandIn(fx.localBin + "/yt-dlp", SeedFixture::printing("2099.01.01"));

  SeedRun run = fx.runSeed({.today = "2099-01-20"}, std::chrono::seconds(75));

  // The bound is a few seconds; a script without one would wait an hour.
  EXPECT_LT(run.took, 60s);
  EXPECT_EQ(files::readFile(fx.target), SeedFixture::printing("2099.01.01"));
  auto text = files::readFile(pids);
  ASSERT_TRUE(text);
  std::vector<pid_t> hanging;
  std::istringstream in(*text);
  for (pid_t pid = 0; in >> pid;) hanging.push_back(pid);
  EXPECT_EQ(hanging.size(), 2u) << *text;
  auto allEnded = [&] { return std::all_of(hanging.begin(), hanging.end(), ended); };
  EXPECT_TRUE(waitUntil(allEnded, 20s)) << "the hanging stand-in or its child was left running";
  for (pid_t pid : hanging) {
    if (!ended(pid)) ::kill(pid, SIGKILL);
  }
}

struct AgeCase {
  const char* name;
  bool seeded;  // else the file in bin/ was put there by hand
  const char* version;
  const char* today;
  int warnsAtDays;  // 0: no warning
};

void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

using SeedAgeTest = SeedCaseTest<AgeCase>;

TEST_P(SeedAgeTest, SaysInOneLineWhenTheExtractorInPlaceIsOld) {
  const AgeCase& c = GetParam();
  std::string named = fx.dir / "named/yt-dlp";
  if (c.seeded) {
    SeedFixture::writeStandIn(named, SeedFixture::printing(c.version));
  } else {
    SeedFixture::writeStandIn(fx.target, SeedFixture::printing(c.version));
  }

  SeedRun run = fx.runSeed({.namedTool = named, .today = c.today});

  ASSERT_TRUE(files::exists(fx.target));
  EXPECT_EQ(lineCount(run.result.out), c.seeded ? 1 : 0) << run.result.out;
  const std::string& err = run.result.err;
  if (c.warnsAtDays == 0) {
    EXPECT_EQ(err, "");
    return;
  }
  EXPECT_EQ(lineCount(err), 1) << err;
  EXPECT_NE(err.find("yt-dlp " + std::string(c.version) + ","), std::string::npos) << err;
  EXPECT_NE(err.find(" " + std::to_string(c.warnsAtDays) + " days old"), std::string::npos) << err;
  EXPECT_NE(err.find("README.md, \"First run\""), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    InPlace, SeedAgeTest,
    ::testing::Values(AgeCase{"DebiansVersionAtTheEndOf2026", true, "2023.03.04", "2026-12-15", 1382},
                      AgeCase{"NinetyOneDaysIsOld", true, "2099.03.02", "2099-06-01", 91},
                      AgeCase{"NinetyDaysIsNot", true, "2099.03.03", "2099-06-01", 0},
                      AgeCase{"AFourthFieldDoesNotCount", true, "2099.01.01.5", "2099-06-01", 151},
                      AgeCase{"AFileByHandIsAskedItsVersion", false, "2099.03.02", "2099-06-01", 91},
                      AgeCase{"ARecentFileByHandSaysNothing", false, "2099.05.30", "2099-06-01", 0},
                      AgeCase{"AFileWithoutAVersionSaysNothing", false, "not a version", "2099-06-01", 0}),
    CaseName());

}  // namespace
}  // namespace nelm::test
