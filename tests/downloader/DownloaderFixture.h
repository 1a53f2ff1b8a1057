#pragma once
// A Downloader attached to a recording event sink, in a data folder of its own, with a fake
// extractor the test writes as a shell script.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Framework/UiModule.h"
#include "Platform/Value.h"
#include "Native/Downloader.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

// A settled promise of a direct method call.
struct Answer {
  bool resolved = false;
  Value value;
  std::string code, message;
  std::optional<PlatformError> error;
};

class DownloaderFixture : public ::testing::Test {
 protected:
  DownloaderFixture();
  ~DownloaderFixture() override;

  std::string downloads() const { return data / "Nelm/Downloads"; }
  std::string extractorPath() const { return data / "Nelm/bin/yt-dlp"; }
  // Writes the fake extractor: a prelude records its arguments (NUL-separated, in "argv" of
  // `work`), appends its pid to "pids", and sets $media to the -o template's path with the
  // extension "m4a"; `body` follows.
  void writeFakeExtractor(const std::string& body);
  // The arguments of the fake's last run.
  std::vector<std::string> recordedArguments() const;
  std::vector<pid_t> recordedPids() const;
  // Calls a promise method and returns what it settled with before returning.
  template <class Call>
  Answer settle(Call&& call) {
    Answer answer;
    bool settled = false;
    call([&](Value value) { settled = true, answer.resolved = true, answer.value = std::move(value); },
         [&](const std::string& code, const std::string& message, std::optional<PlatformError> error) {
           settled = true, answer.code = code, answer.message = message, answer.error = std::move(error);
         });
    EXPECT_TRUE(settled) << "the promise was not settled before the method returned";
    return answer;
  }
  void waitUntilNoDownloadRuns();
  // What `list` resolves.
  Value listed();
  // The media files of the downloads folder ("<id>.m4a", "<id>.mp3", any container) that `list`
  // does not show.
  std::vector<std::string> unlistedMediaFiles();

  TempDir data;
  TempDir work;  // the fake extractor's records
  ScopedEnv dataHome{"XDG_DATA_HOME", data.path()};
  ScopedEnv configHome{"XDG_CONFIG_HOME", data / "config"};
  std::shared_ptr<EventRecorder> sink = std::make_shared<EventRecorder>();
  std::shared_ptr<Downloader> downloader = std::make_shared<Downloader>();
};

}  // namespace nelm::test
