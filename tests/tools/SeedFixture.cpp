/*
 * Sets up the seed script's surroundings and runs it as a child bash process. runSeed sets HOME,
 * PATH, XDG_DATA_HOME, NELM_SYSTEM_YTDLP and NELM_SEED_TODAY through ScopedEnv objects that live
 * only for that call, and times the run. markerFields and writeUpdaterState read and write the
 * files the script and the updater leave below appData.
 */
#include "tests/tools/SeedFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <variant>

#include "Native/ExtractorUpdater/ExtractorState.h"
#include "Platform/Files.h"

namespace nelm::test {

// EXPECT rather than ASSERT: a failed folder is recorded while construction still completes.
SeedFixture::SeedFixture() {
  EXPECT_TRUE(files::createDirectories(home));
  EXPECT_TRUE(files::createDirectories(pathDir));
}

// The version is single-quoted, so text such as "2999.12.31 (nightly)" is echoed as it stands; the
// script ignores its arguments and prints it for --version as for anything else.
std::string SeedFixture::printing(const std::string& version) { return "#!/bin/sh\necho '" + version + "'\n"; }

// An ASSERT failure here returns from writeStandIn only; the calling test goes on.
void SeedFixture::writeStandIn(const std::string& path, const std::string& script) {
  ASSERT_TRUE(files::createDirectories(files::folderOf(path)));
  writeExecutable(path, script);
}

SeedRun SeedFixture::runSeed(const SeedEnv& env, std::chrono::seconds limit) const {
  ScopedEnv homeEnv("HOME", home);
  ScopedEnv pathEnv("PATH", pathDir + ":/usr/bin:/bin");
  ScopedEnv dataEnv("XDG_DATA_HOME", env.xdgDataHome);
  ScopedEnv toolEnv("NELM_SYSTEM_YTDLP", env.namedTool);
  ScopedEnv todayEnv("NELM_SEED_TODAY", env.today);
  auto start = std::chrono::steady_clock::now();
  auto run = runChild("/bin/bash", {NELM_SEED_SCRIPT}, {.timeout = limit});
  SeedRun seedRun;
  // Measured whether or not the child started.
  seedRun.took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(std::holds_alternative<ChildResult>(run));
  // If the child could not start, result stays default-constructed and the expectation above has
  // already failed.
  if (const auto* result = std::get_if<ChildResult>(&run)) seedRun.result = *result;
  EXPECT_FALSE(seedRun.result.timedOut);
  EXPECT_TRUE(seedRun.result.end.succeeded()) << seedRun.result.err;
  return seedRun;
}

std::optional<std::pair<std::string, std::string>> SeedFixture::markerFields() const {
  auto text = files::readFile(marker);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::pair<std::string, std::string> fields;
  // Takes the first two whitespace-separated tokens and ignores the rest; a file with fewer than
  // two gives nullopt.
  if (!(in >> fields.first >> fields.second)) return std::nullopt;
  return fields;
}

void SeedFixture::writeUpdaterState(const std::string& version, const std::string& digest) const {
  ExtractorState record;
  record.tools["yt-dlp"] = {version, digest};
  record.highestSerial = 7;
  record.lastCheckEpoch = 1000000000.5;
  ASSERT_TRUE(files::createDirectories(appData));
  ASSERT_TRUE(files::writeInPlace(state, record.encode().value()));
}

// Counts newline characters, so "" gives 0 and a last line without a newline is not counted.
int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace nelm::test
