// The updater's two requests: syncData (body in memory) and downloadFile (body to a file), over
// a loopback server.

#include <gtest/gtest.h>

#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

class HttpTest : public UpdaterTest {
 protected:
  HttpTest() {
    server_.put("/doc", "manifest bytes");
    server_.put("/empty", "");
    server_.setRoutes({{"/partial", {{"status", 206}}},
                       {"/accepted", {{"status", 203}}},
                       {"/moved", {{"redirect", server_.url("/doc")}}},
                       {"/to-file", {{"redirect", "file:///etc/hostname"}}},
                       {"/stall", {{"stall", true}}}});
    server_.put("/partial", "manifest bytes");
    server_.put("/accepted", "manifest bytes");
    server_.put("/stall", std::string(4096, 'x'));
  }

  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater([](ExtractorUpdater::Settings& settings) {
    settings.requestStallTimeout = std::chrono::seconds(2);
    settings.downloadStallTimeout = std::chrono::seconds(2);
  });
};

struct Case {
  const char* path;
  std::optional<std::string> body;  // what syncData yields and downloadFile leaves at the target
};

const Case kCases[] = {
    {"/doc", "manifest bytes"},
    {"/empty", ""},                 // an empty 200 body is a document
    {"/moved", "manifest bytes"},   // the final response counts
    {"/missing", std::nullopt},     // 404
    {"/partial", std::nullopt},     // 206 with the full body
    {"/accepted", std::nullopt},    // 203
    {"/to-file", std::nullopt},     // redirects go only to http and https
    {"/stall", std::nullopt},       // no data for the stall time-out
};

TEST_F(HttpTest, SyncDataYieldsOnlyStatus200Bodies) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(updater_->syncData(server_.url(c.path)), c.body);
  }
}

TEST_F(HttpTest, DownloadFileWritesOnlyStatus200BodiesAndOtherwiseLeavesTheTarget) {
  const std::string target = scratch_ / "target";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    files::writeInPlace(target, "before");
    EXPECT_EQ(updater_->downloadFile(server_.url(c.path), target), c.body.has_value());
    EXPECT_EQ(files::readFile(target), c.body.value_or("before"));
    // Nothing else is left beside the target.
    EXPECT_EQ(files::listDirectory(scratch_.path()), std::vector<std::string>{"target"});
  }
}

TEST_F(HttpTest, StalledTransferGivesUpAfterTheStallTimeoutNotBefore) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(updater_->downloadFile(server_.url("/stall"), scratch_ / "target"));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST_F(HttpTest, UnreachableHostAndBadAddressYieldNothing) {
  const std::string deadUrl = server_.url("/doc");
  server_.stop();
  EXPECT_EQ(updater_->syncData(deadUrl), std::nullopt);
  EXPECT_EQ(updater_->syncData("not an address"), std::nullopt);
  EXPECT_FALSE(updater_->downloadFile(deadUrl, scratch_ / "target"));
  EXPECT_FALSE(files::exists(scratch_ / "target"));
}

// Bodies that trickle in never stall: the request deadline ends a manifest document, the rate
// floor a tool download, while a transfer within its bounds still completes.
class SlowHostTest : public UpdaterTest {
 protected:
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater([](ExtractorUpdater::Settings& settings) {
    settings.requestStallTimeout = std::chrono::seconds(5);
    settings.requestDeadline = std::chrono::seconds(2);
    settings.downloadStallTimeout = std::chrono::seconds(5);
    settings.downloadRateFloor = {.bytesPerSecond = 16000, .after = std::chrono::seconds(1)};
  });
};

TEST_F(SlowHostTest, DeadlineEndsATricklingManifestAndTheRateFloorASlowDownload) {
  struct Case {
    const char* label;
    std::size_t bodyBytes;
    int bytesPerSecond;  // 0: as fast as the server can
    bool download;       // downloadFile, else syncData
    bool completes;
  };
  const Case cases[] = {
      {"manifest at one byte a second (12 s)", 12, 1, false, false},
      {"manifest at full speed", 4096, 0, false, true},
      {"tool at 4 kB/s under a 16 kB/s floor (16 s)", 64000, 4000, true, false},
      {"tool at 400 kB/s over the floor", 600000, 400000, true, true},
  };
  const std::string target = scratch_ / "target";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = "/slow-" + std::to_string(c.bodyBytes);
    const std::string body(c.bodyBytes, 'b');
    server_.put(path, body);
    server_.setRoutes(c.bytesPerSecond ? Value{{path, {{"rate", c.bytesPerSecond}}}} : Value::object());
    files::remove(target, true);
    const auto started = std::chrono::steady_clock::now();
    if (c.download) {
      EXPECT_EQ(updater_->downloadFile(server_.url(path), target), c.completes);
      EXPECT_EQ(files::size(target), c.completes ? std::optional<std::uint64_t>(c.bodyBytes) : std::nullopt);
    } else {
      EXPECT_EQ(updater_->syncData(server_.url(path)), c.completes ? std::optional(body) : std::nullopt);
    }
    // The bound, plus the second libcurl may take to look at the transfer, plus a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  }
}

// A host's manifest and its signature end within one deadline together: each arriving within it
// on its own is not enough.
TEST_F(SlowHostTest, AManifestAndItsSignatureShareOneDeadline) {
  // Each document takes about 1.3 s at 15 bytes a second; the deadline is 2 s.
  const std::string manifest(20, 'm');
  const std::string signature(20, 's');
  server_.put(kPrimaryPath, manifest);
  server_.put(std::string(kPrimaryPath) + ".sig", signature);
  server_.setRoutes(Value{{kPrimaryPath, {{"rate", 15}}}, {std::string(kPrimaryPath) + ".sig", {{"rate", 15}}}});
  ASSERT_EQ(updater_->syncData(server_.url(kPrimaryPath)), manifest);  // alone, within the deadline
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(updater_->fetchManifest(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HttpDefaults, ProductTimeoutsAreTenAndOneHundredTwentySeconds) {
  auto settings = ExtractorUpdater::Settings::deployment();
  EXPECT_EQ(settings.requestStallTimeout, std::chrono::seconds(10));
  EXPECT_EQ(settings.downloadStallTimeout, std::chrono::seconds(120));
  EXPECT_EQ(settings.requestDeadline, std::chrono::seconds(30));
  EXPECT_EQ(settings.downloadRateFloor.bytesPerSecond, 16u * 1024);
  ASSERT_EQ(settings.manifestURLs.size(), 2u);
  EXPECT_TRUE(settings.manifestURLs[0].ends_with("/extractor/stable/manifest.json"));
  EXPECT_TRUE(settings.manifestURLs[1].ends_with("/extractor-dist/extractor/stable/manifest.json"));
}

}  // namespace
}  // namespace nelm::test
