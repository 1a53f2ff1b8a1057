#pragma once
// A home folder in which the run command's seed script runs on its own: the data folder below it,
// stand-in yt-dlp programs that print versions, and the script run with only these in view.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "Platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

// What the script sees besides the fixture's home folder.
struct SeedEnv {
  std::optional<std::string> namedTool = std::nullopt;    // NELM_SYSTEM_YTDLP; unset when nothing
  std::optional<std::string> xdgDataHome = std::nullopt;  // XDG_DATA_HOME; unset when nothing
  std::string today = "2099-06-01";        // NELM_SEED_TODAY
};

struct SeedRun {
  ChildResult result;
  std::chrono::steady_clock::duration took{};
};

class SeedFixture {
 public:
  SeedFixture();

  // Script text of a stand-in yt-dlp that prints `version` for --version and exits 0.
  static std::string printing(const std::string& version);
  // Writes an executable stand-in at `path`, creating its folders.
  static void writeStandIn(const std::string& path, const std::string& script);

  // Runs the script with HOME at `home`, PATH starting with `pathDir` and then /usr/bin:/bin, and
  // `env`. Blocks until it ends (killed after `limit`); fails the test when it cannot start.
  SeedRun runSeed(const SeedEnv& env = {}, std::chrono::seconds limit = std::chrono::seconds(90)) const;
  // The two fields of the script's marker beside the managed extractor: version and digest.
  std::optional<std::pair<std::string, std::string>> markerFields() const;
  // Writes the updater's state naming `version` (with `digest`) as the installed yt-dlp.
  void writeUpdaterState(const std::string& version, const std::string& digest) const;

  TempDir dir;
  const std::string home = dir / "home";
  const std::string appData = home + "/.local/share/Nelm";
  const std::string binDir = appData + "/bin";
  const std::string target = binDir + "/yt-dlp";
  const std::string marker = binDir + "/yt-dlp.seed";
  const std::string state = appData + "/extractor-state.json";
  const std::string pathDir = dir / "path";  // first on PATH
  const std::string localBin = home + "/.local/bin";
};

int lineCount(const std::string& text);

// A table of cases, each with a `name`, run in a fresh fixture per case.
template <class Case>
class SeedCaseTest : public ::testing::TestWithParam<Case> {
 protected:
  SeedFixture fx;
};

// Names each case of a table by its `name`.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace nelm::test
