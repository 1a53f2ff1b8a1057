// The tool installer, entry by entry: gates, the nothing-to-do test, the download loop and the
// checks on the accepted file.

#include <gtest/gtest.h>

#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

class InstallerTest : public UpdaterTest {
 protected:
  // Creates the updater's folders before each test, so bin and tmp exist before any install runs.
  InstallerTest() { ExtractorUpdater::ensureDirs(); }

  // Wraps the entry in a one-tool manifest, decodes it and runs installTool for its first tool.
  // Returns nullopt when the tool is installed.
  std::optional<InstallFailure> install(const Value& entry) {
    auto tool = ExtractorManifest::decode(manifestText(1, {entry}))->tools().at(0);
    std::optional<InstallFailure> failure;
    // Runs the install on the updater's own work queue and waits for it, so `failure` is set
    // before it is returned.
    updater_->work().sync([&] { failure = updater_->installTool(tool); });
    return failure;
  }
  // Returns nullopt both for success and for a failure whose updaterError() is empty, such as a
  // file system error.
  static std::optional<UpdaterError> code(const std::optional<InstallFailure>& failure) {
    return failure ? failure->updaterError() : std::nullopt;
  }
  // Saves a new state holding only the yt-dlp record and the blocked version; every other field
  // keeps its default.
  void recordInstalled(const std::string& version, const std::string& sha256,
                       std::optional<std::string> blocked = std::nullopt) {
    ExtractorState state;
    state.tools["yt-dlp"] = {version, sha256};
    state.blockedVersion = std::move(blocked);
    ExtractorUpdater::saveState(state);
  }

  // Each test gets its own updater, made by the shared fixture.
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater();
};

// Each case serves a file and installs it under a state that records only the blocked version,
// then requires the executable exactly when no error is expected. The compiled floor for yt-dlp
// evidently equals "2026.06.01", since that version passes with an empty manifest floor. Versions
// compare byte by byte: for "2026.6.1" against "2026.06.01", the bytes agree through "2026.", then
// '6' sorts above '0', so it passes.
TEST_F(InstallerTest, FloorAndBlockedGatesCompareTextsBytewise) {
  struct Case {
    const char* version;
    const char* floor;
    const char* name;
    std::optional<std::string> blocked;
    std::optional<UpdaterError> expected;
  };
  const Case cases[] = {
      {"2026.05.31", "2020.01.01", "yt-dlp", {}, UpdaterError::belowFloor},  // compiled floor wins
      {"2026.06.01", "", "yt-dlp", {}, std::nullopt},                        // equal passes
      {"2026.6.1", "", "yt-dlp", {}, std::nullopt},                          // "6" sorts after "0"
      {"2026.10.01", "2026.9.30", "yt-dlp", {}, UpdaterError::belowFloor},   // "1" sorts before "9"
      {"0.1", "", "other-tool", {}, std::nullopt},                           // no compiled floor
      {"2026.07.01", "", "yt-dlp", "2026.07.01", UpdaterError::blocked},
      {"2026.05.31", "", "yt-dlp", "2026.05.31", UpdaterError::belowFloor},  // floor before blocked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The name includes the version, so each case downloads from its own path.
    auto tool = serveTool(std::string(c.name) + "-" + c.version, c.version);
    ExtractorState state;
    state.blockedVersion = c.blocked;
    ExtractorUpdater::saveState(state);
    auto entry = toolEntry(c.version, tool, {server_.url("/tools/" + std::string(c.name) + "-" + c.version)},
                           c.name, c.floor);
    EXPECT_EQ(code(install(entry)), c.expected);
    EXPECT_EQ(files::isExecutable(binFile(c.name)), !c.expected.has_value());
    // Removing the binary lets the next case start with nothing installed.
    files::remove(binFile(c.name), true);
  }
}

// The installed file's own digest says whether it is current; the record plays no part: it may
// be stale (a state that could not be written) or name a file since replaced (the run command's
// seed). The previous file is never given the manifest's own version.
TEST_F(InstallerTest, TheInstalledFilesDigestNotTheRecordSaysWhetherItIsCurrent) {
  auto tool = serveTool("current", "2026.07.01");
  auto other = makeFakeExtractor(scratch_ / "other", "2023.03.04");
  struct Case {
    const char* label;
    const FakeTool& installed;
    mode_t mode;
    std::optional<std::string> recordedDigest;
    bool downloads;
  };
  const Case cases[] = {
      {"the manifest's file, recorded under another version", tool, 0755, tool.sha256, false},
      {"the manifest's file, nothing recorded", tool, 0755, std::nullopt, false},
      {"the manifest's file, the record stale", tool, 0755, other.sha256, false},
      {"another file under the manifest's record", other, 0755, tool.sha256, true},
      {"the manifest's file, not executable", tool, 0644, tool.sha256, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A .prev left by an earlier case would otherwise be mistaken for this case's kept file.
    files::remove(binFile("yt-dlp.prev"), true);
    ASSERT_TRUE(files::copyFile(c.installed.path, binFile("yt-dlp")));
    ASSERT_TRUE(files::setPermissions(binFile("yt-dlp"), c.mode));
    // Clears the record, so only recordInstalled below decides what the state says.
    ExtractorUpdater::saveState({});
    if (c.recordedDigest) recordInstalled("some other version", *c.recordedDigest);
    // Resets the request log, so the count below covers only this case's install.
    server_.clearRequests();
    EXPECT_EQ(install(toolEntry("2026.07.01", tool, {server_.url("/tools/current")})), std::nullopt);
    EXPECT_EQ(server_.requestCount("/tools/current"), c.downloads ? 1 : 0);
    EXPECT_EQ(digestOf(binFile("yt-dlp")), tool.sha256);
    EXPECT_TRUE(files::isExecutable(binFile("yt-dlp")));
    // Kept only when it was another version.
    EXPECT_EQ(digestOf(binFile("yt-dlp.prev")), c.downloads && &c.installed != &tool ? c.installed.sha256 : "<none>");
  }
}

// Only the two "then good" cases install. Every other list ends without an accepted file and
// reports badHash, including an empty list and one address that does not parse.
TEST_F(InstallerTest, DownloadLoopTriesAddressesUntilSizeAndDigestMatch) {
  auto good = serveTool("good", "2026.07.01");
  // Same size and a different digest, so the "wrong digest" case is caught by the digest check
  // alone.
  auto other = serveTool("other", "2026.07.02");  // another digest; the size is the same
  server_.putFile("/tools/partial", good.path);
  server_.put("/tools/short", "too short");
  // The body is the good file byte for byte, yet a 206 status alone must reject it.
  server_.setRoutes({{"/tools/partial", {{"status", 206}}}});
  struct Case {
    const char* label;
    std::vector<std::string> urls;
    bool installed;
  };
  const Case cases[] = {
      {"no address", {}, false},
      {"404 then good", {server_.url("/tools/missing"), server_.url("/tools/good")}, true},
      {"wrong size", {server_.url("/tools/short")}, false},
      {"wrong digest then good", {server_.url("/tools/other"), server_.url("/tools/good")}, true},
      {"status 206 with the right body", {server_.url("/tools/partial")}, false},
      {"not an address", {"::"}, false},
  };
  // Guards the premise of the "wrong digest" case; if the sizes differed, the size check would
  // reject the file first.
  ASSERT_EQ(other.size, good.size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    files::remove(binFile("yt-dlp"), true);
    auto failure = install(toolEntry("2026.07.01", good, c.urls));
    EXPECT_EQ(code(failure), c.installed ? std::nullopt : std::optional(UpdaterError::badHash));
    EXPECT_EQ(files::readFile(binFile("yt-dlp")), c.installed ? files::readFile(good.path) : std::nullopt);
    // No attempt, failed or not, may leave a partial download in tmp.
    EXPECT_TRUE(tmpEntries().empty());
  }
}

// Digests are compared as text, so an upper-case copy of the right digest is rejected like a wrong
// one.
TEST_F(InstallerTest, UpperCaseManifestDigestNeverMatches) {
  auto tool = serveTool("good", "2026.07.01");
  // Upper-cases every hex character of the expected digest.
  for (auto& c : tool.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(code(install(toolEntry("2026.07.01", tool, {server_.url("/tools/good")}))), UpdaterError::badHash);
}

// Each candidate passes the size and digest checks but fails a later one. A failure must leave the
// installed file as it was, create no .prev and leave tmp empty.
TEST_F(InstallerTest, AcceptedFileMustBeANativeExecutableThatPrintsTheVersion) {
  auto installed = makeFakeExtractor(scratch_ / "installed", "2026.06.15");
  struct Case {
    const char* label;
    std::function<FakeTool()> make;
    UpdaterError expected;
  };
  const Case cases[] = {
      {"script, not this machine's format",
       [&] {
         // A shell script prints the right version but is not a native executable, so only the
         // format check can reject it.
         writeExecutable(scratch_ / "script", "#!/bin/sh\necho 2026.07.01\n");
         // Builds the record by hand, so the manifest's digest and size match the script exactly.
         return FakeTool{scratch_ / "script", ExtractorUpdater::sha256Hex(scratch_ / "script").value(),
                         static_cast<std::int64_t>(*files::size(scratch_ / "script"))};
       },
       UpdaterError::noArm64},
      {"prints another version", [&] { return makeFakeExtractor(scratch_ / "wrong", "2026.07.02"); },
       UpdaterError::execFailed},
      {"exits with 1", [&] { return makeFakeExtractor(scratch_ / "failing", "2026.07.01", 1); },
       UpdaterError::execFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Restores the installed file, so every case starts from the same bin.
    files::copyFile(installed.path, binFile("yt-dlp"));
    FakeTool tool = c.make();
    server_.putFile("/tools/candidate", tool.path);
    EXPECT_EQ(code(install(toolEntry("2026.07.01", tool, {server_.url("/tools/candidate")}))), c.expected);
    EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(installed.path));
    EXPECT_FALSE(files::exists(binFile("yt-dlp.prev")));
    EXPECT_TRUE(tmpEntries().empty());
  }
}

// A first install leaves an existing .prev as it is. An upgrade replaces .prev with the file it
// displaces and keeps it executable.
TEST_F(InstallerTest, UpgradeKeepsThePreviousFileAndFirstInstallMakesNone) {
  auto first = serveTool("first", "2026.07.01");
  auto second = serveTool("second", "2026.07.02");
  // Stands for a .prev left by an earlier installation.
  files::writeInPlace(binFile("yt-dlp.prev"), "left from earlier");

  EXPECT_EQ(install(toolEntry("2026.07.01", first, {server_.url("/tools/first")})), std::nullopt);
  EXPECT_EQ(files::readFile(binFile("yt-dlp.prev")), "left from earlier");

  EXPECT_EQ(install(toolEntry("2026.07.02", second, {server_.url("/tools/second")})), std::nullopt);
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(second.path));
  EXPECT_EQ(files::readFile(binFile("yt-dlp.prev")), files::readFile(first.path));
  EXPECT_TRUE(files::isExecutable(binFile("yt-dlp.prev")));
}

// The tool's exec name sets the file name in bin; yt-dlp is not created.
TEST_F(InstallerTest, OtherExecNameIsInstalledUnderItsOwnName) {
  auto tool = serveTool("helper", "1.0");
  auto entry = toolEntry("1.0", tool, {server_.url("/tools/helper")}, "helper");
  EXPECT_EQ(install(entry), std::nullopt);
  EXPECT_TRUE(files::isExecutable(binFile("helper")));
  EXPECT_FALSE(files::exists(binFile("yt-dlp")));
}

// With tmp removed, every download has nowhere to go, and the failure surfaces as badHash rather
// than a file system error.
TEST_F(InstallerTest, MissingTmpFolderFailsEveryAddress) {
  auto tool = serveTool("good", "2026.07.01");
  files::removeAll(ExtractorUpdater::tmpDir());
  EXPECT_EQ(code(install(toolEntry("2026.07.01", tool, {server_.url("/tools/good")}))), UpdaterError::badHash);
}

// The disk fills up while the installed file is being kept as the previous one: the copy would
// come out cut short (a fallback that crashes when run), so the installation fails instead.
TEST_F(InstallerTest, FullDiskWhileKeepingThePreviousFileFailsAndChangesNothingInBin) {
  // The padding makes both files large, so the tmpfs size below is set mainly by their sizes.
  const std::size_t padding = 512 * 1024;
  auto installed = makeFakeExtractor(scratch_ / "installed", "2026.06.15", 0, padding);
  auto next = makeFakeExtractor(scratch_ / "next", "2026.07.01", 0, padding);
  server_.putFile("/tools/next", next.path);
  // Room for the installed file, the download and some slack, but not for a third copy.
  const auto size = static_cast<std::uint64_t>(installed.size + next.size + installed.size / 2 + 64 * 1024);
  SmallTmpfs disk(size);
  // Without root no tmpfs can be mounted, so the test is skipped instead of failing.
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Points the data folder at the small tmpfs; ensureDirs then creates the updater's folders on
  // it.
  ScopedEnv xdg("XDG_DATA_HOME", disk.path());
  ExtractorUpdater::ensureDirs();
  files::copyFile(installed.path, binFile("yt-dlp"));
  files::writeInPlace(binFile("yt-dlp.prev"), "kept from the installation before");

  auto failure = install(toolEntry("2026.07.01", next, {server_.url("/tools/next")}));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->printed(), "No space left on device");
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(installed.path));
  EXPECT_EQ(files::readFile(binFile("yt-dlp.prev")), "kept from the installation before");
  // Only the two original files remain in bin: no partial copy or temporary file is left.
  EXPECT_EQ(files::listDirectory(ExtractorUpdater::binDir()), (std::vector<std::string>{"yt-dlp", "yt-dlp.prev"}));
  EXPECT_TRUE(tmpEntries().empty());
}

// Updater errors print as their bare case names, while a file system failure prints the system's
// text for its errno.
TEST(UpdaterErrorNames, PrintedFormIsTheBareCaseName) {
  EXPECT_EQ(InstallFailure::of(UpdaterError::badHash).printed(), "badHash");
  EXPECT_EQ(InstallFailure::of(UpdaterError::noArm64).printed(), "noArm64");
  EXPECT_EQ(InstallFailure::fileSystem(EPERM).printed(), "Operation not permitted");
}

}  // namespace
}  // namespace nelm::test
