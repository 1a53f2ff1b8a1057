/*
 * Checks how the updater's state record is read from and written to extractor-state.json in the
 * data folder: which texts load, which fall back to the default record, and the exact JSON that
 * saving produces. The fixture points the data folder at a temporary location, writes raw text
 * there with writeInAppData, and compares loadState() with records built by sample(). Loading
 * never writes, so a damaged file stays as it is until the next successful save replaces it; a
 * save that fails leaves the old file and reports nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "tests/updater_files/DataFolderTest.h"

namespace nelm::test {
namespace {

using State = ExtractorUpdater::ExtractorState;
using ToolState = ExtractorUpdater::ExtractorState::ToolState;

// A 64-character text shaped like a SHA-256 hex digest; the record keeps it exactly as given.
const std::string kDigest(64, 'c');

class ExtractorStateTest : public DataFolderTest {
 protected:
  // A record with one tool, a serial, a fractional epoch and an optional blocked version; the
  // epoch's .25 shows that the fraction survives a round trip.
  State sample(std::optional<std::string> blocked = std::nullopt) {
    State state;
    state.tools["yt-dlp"] = ToolState{"2026.06.01", kDigest};
    state.highestSerial = 1765700000;
    state.lastCheckEpoch = 1765700123.25;
    state.blockedVersion = std::move(blocked);
    return state;
  }
  std::optional<std::string> fileText() { return files::readFile(ExtractorUpdater::stateURL()); }
};

TEST_F(ExtractorStateTest, DamagedOrMissingFilesGiveTheDefaultState) {
  // whole is a complete valid record; each case below breaks one part of it, and any single fault
  // makes the load give the default rather than a partly filled record.
  const std::string tools = R"("tools":{"yt-dlp":{"version":"2026.06.01","sha256":")" + kDigest + R"("}})";
  const std::string whole = "{" + tools + R"(,"highestSerial":7,"lastCheckEpoch":1.5})";
  struct Case {
    const char* what;
    std::string text;
  };
  // The truncated case cuts the text just after "lastCheckEpoch":, before its value. highestSerial
  // must be a whole number, so 12.5, "7" and null all fall back to the default.
  const Case cases[] = {
      {"empty file", ""},
      {"empty object", "{}"},
      {"not JSON", "highestSerial=7"},
      {"an array", "[" + whole + "]"},
      {"truncated in a member", whole.substr(0, whole.find("1.5"))},
      {"highestSerial with a fraction", "{" + tools + R"(,"highestSerial":12.5,"lastCheckEpoch":1.5})"},
      {"highestSerial as text", "{" + tools + R"(,"highestSerial":"7","lastCheckEpoch":1.5})"},
      {"highestSerial null", "{" + tools + R"(,"highestSerial":null,"lastCheckEpoch":1.5})"},
      {"lastCheckEpoch missing", "{" + tools + R"(,"highestSerial":7})"},
      {"tools missing", R"({"highestSerial":7,"lastCheckEpoch":1.5})"},
      {"tools as an array", R"({"tools":[],"highestSerial":7,"lastCheckEpoch":1.5})"},
      {"tool without sha256", R"({"tools":{"yt-dlp":{"version":"1"}},"highestSerial":7,"lastCheckEpoch":1.5})"},
      {"tool version as number",
       R"({"tools":{"yt-dlp":{"version":1,"sha256":"x"}},"highestSerial":7,"lastCheckEpoch":1.5})"},
      {"blockedVersion as number", "{" + tools + R"(,"highestSerial":7,"lastCheckEpoch":1.5,"blockedVersion":3})"},
  };
  // With no file at all the default comes back too; this runs before any case writes the file.
  EXPECT_EQ(ExtractorUpdater::loadState(), State{}) << "no file";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeInAppData("extractor-state.json", c.text);
    EXPECT_EQ(ExtractorUpdater::loadState(), State{});
    EXPECT_EQ(fileText(), c.text) << "a fallback never writes the file";
  }
}

TEST_F(ExtractorStateTest, ReadsEveryFieldInAnyOrderIgnoringExtras) {
  // The tool entry lists sha256 before version and carries an extra member, showing that members
  // are matched by name and unknown ones skipped inside tools as well.
  const std::string tools = R"("tools":{"yt-dlp":{"extra":1,"sha256":")" + kDigest + R"(","version":"2026.06.01"}})";
  struct Case {
    const char* what;
    std::string text;
    State expected;
  };
  // A null blockedVersion reads the same as an absent one; a whole-number epoch of 5 loads as 5.0,
  // and a negative serial is accepted.
  const Case cases[] = {
      {"blocked version",
       R"({"blockedVersion":"2026.05.01","lastCheckEpoch":1765700123.25,"highestSerial":1765700000,)" + tools + "}",
       sample("2026.05.01")},
      {"blocked version null",
       "{" + tools + R"(,"highestSerial":1765700000,"lastCheckEpoch":1765700123.25,"blockedVersion":null})", sample()},
      {"no blocked version, extra member",
       "{" + tools + R"(,"highestSerial":1765700000,"lastCheckEpoch":1765700123.25,"channel":"beta"})", sample()},
      {"whole-number epoch, empty tools", R"({"tools":{},"highestSerial":-3,"lastCheckEpoch":5})",
       State{{}, -3, 5.0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeInAppData("extractor-state.json", c.text);
    EXPECT_EQ(ExtractorUpdater::loadState(), c.expected);
  }
}

TEST_F(ExtractorStateTest, SavesCompactJsonWithoutAnAbsentBlockedVersion) {
  // ensureDirs creates the data folder first; without it saveState writes nothing, as the failure
  // test below shows.
  ExtractorUpdater::ensureDirs();
  ExtractorUpdater::saveState(sample());
  // Keys come out in alphabetical order at both levels with no spaces, and the absent
  // blockedVersion leaves no key at all rather than a null.
  EXPECT_EQ(fileText(), R"({"highestSerial":1765700000,"lastCheckEpoch":1765700123.25,"tools":{"yt-dlp":{"sha256":")" +
                            kDigest + R"(","version":"2026.06.01"}}})");
  EXPECT_EQ(ExtractorUpdater::loadState(), sample());

  ExtractorUpdater::saveState(sample("2026.05.01"));
  EXPECT_NE(fileText()->find(R"("blockedVersion":"2026.05.01")"), std::string::npos);
  EXPECT_EQ(ExtractorUpdater::loadState(), sample("2026.05.01"));
  // Only bin, tmp and the state file remain, so the save leaves no side file in the data folder.
  EXPECT_EQ(files::listDirectory(appDataDir()), (std::vector<std::string>{"bin", "extractor-state.json", "tmp"}));
}

TEST_F(ExtractorStateTest, ExtraMembersDisappearWithTheNextSave) {
  writeInAppData("extractor-state.json", R"({"tools":{},"highestSerial":1,"lastCheckEpoch":0,"note":"x"})");
  ExtractorUpdater::saveState(ExtractorUpdater::loadState());
  // The epoch 0 read from the file is written back as 0.0, and the unknown "note" member is gone,
  // since only the record's fields are saved.
  EXPECT_EQ(fileText(), R"({"highestSerial":1,"lastCheckEpoch":0.0,"tools":{}})");
}

TEST_F(ExtractorStateTest, FailedSavesChangeNothingAndReportNothing) {
  // No data folder: nothing is created.
  ExtractorUpdater::saveState(sample());
  // saveState does not create missing folders, and the load afterwards still gives the default.
  EXPECT_FALSE(files::exists(appDataDir()));
  EXPECT_EQ(ExtractorUpdater::loadState(), State{});

  // A folder in the file's place: loads give the default, saves leave it a folder.
  ASSERT_TRUE(files::createDirectories(ExtractorUpdater::stateURL()));
  EXPECT_EQ(ExtractorUpdater::loadState(), State{});
  ExtractorUpdater::saveState(sample());
  EXPECT_TRUE(files::isDirectory(ExtractorUpdater::stateURL()));
  // The listing shows that the save put no other file beside the folder.
  EXPECT_EQ(files::listDirectory(appDataDir()), std::vector<std::string>{"extractor-state.json"});

  // A record JSON cannot hold is not written: the old file stays.
  ASSERT_TRUE(files::removeAll(ExtractorUpdater::stateURL()));
  ExtractorUpdater::saveState(sample());
  auto before = fileText();
  // NaN and infinity have no JSON form, so these saves are refused and the file written by the
  // good save just before stays byte for byte.
  for (double epoch : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    State bad = sample();
    bad.lastCheckEpoch = epoch;
    ExtractorUpdater::saveState(bad);
    EXPECT_EQ(fileText(), before);
  }
  State notUtf8 = sample();
  // A single 0xFF byte is not valid UTF-8, so this record is refused the same way.
  notUtf8.blockedVersion = "\xff";
  ExtractorUpdater::saveState(notUtf8);
  EXPECT_EQ(fileText(), before);
}

}  // namespace
}  // namespace nelm::test
