// Debian's real yt-dlp as the managed extractor, with a user configuration that it must not read.

#include <gtest/gtest.h>

#include <mutex>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/extractor/ExtractorFixture.h"

namespace nelm::test {
namespace {

// tests/downloader/serve_folder.py serving `folder` on loopback until the object goes.
class FolderServer {
 public:
  explicit FolderServer(const std::string& folder)
      : process_(ChildProcess::create("/usr/bin/python3",
                                      {NELM_TEST_SOURCE_DIR "/tests/downloader/serve_folder.py", folder})) {
    process_->setOutputHandler([state = state_](std::string_view chunk) {
      std::lock_guard lock(state->mutex);
      state->printed.append(chunk);
    });
    if (process_->launch()) return;
    waitUntil([&] { return !port().empty(); }, std::chrono::seconds(60));
  }
  ~FolderServer() {
    process_->terminate();
    process_->waitUntilExit();
  }
  FolderServer(const FolderServer&) = delete;
  FolderServer& operator=(const FolderServer&) = delete;

  // The port, once the server has printed its line; empty before.
  std::string port() const {
    std::lock_guard lock(state_->mutex);
    auto end = state_->printed.find('\n');
    return end == std::string::npos ? "" : state_->printed.substr(0, end);
  }

 private:
  struct State {
    std::mutex mutex;
    std::string printed;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<ChildProcess> process_;
};

class ExtractorUserConfigTest : public ExtractorFixture {};

TEST_F(ExtractorUserConfigTest, TheUsersOwnConfigurationIsNeverRead) {
  if (!files::isExecutable("/usr/bin/yt-dlp")) GTEST_SKIP() << "needs Debian's yt-dlp (tools/install-deps.sh)";
  // A configuration written for another yt-dlp: the managed one refuses an option it does not know.
  TempDir config;
  files::createDirectories(config / "yt-dlp");
  ASSERT_TRUE(files::writeInPlace(config / "yt-dlp/config", "-x --audio-format mp3\n--option-of-another-version\n"));
  ScopedEnv configHome("XDG_CONFIG_HOME", config.path());

  TempDir site;
  ASSERT_TRUE(files::writeInPlace(site / "track.m4a", std::string(4096, 'a')));
  FolderServer server(site.path());
  ASSERT_FALSE(server.port().empty());
  const std::string url = "http://127.0.0.1:" + server.port() + "/track.m4a";
  auto reading = runChild("/usr/bin/yt-dlp", {"-j", url});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(reading));
  ASSERT_FALSE(std::get<ChildResult>(reading).end.succeeded()) << "this yt-dlp does not read the configuration";

  ASSERT_TRUE(files::copyFile("/usr/bin/yt-dlp", data_ / "Nelm/bin/yt-dlp"));
  Settlement settlement = settle([&] { return startExtract(url); });
  EXPECT_TRUE(settlement.resolved) << settlement.code << ": " << settlement.message;
  EXPECT_EQ(settlement.value["url"], url);
}

}  // namespace
}  // namespace nelm::test
