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

TEST(HttpDefaults, ProductTimeoutsAreTenAndOneHundredTwentySeconds) {
  auto settings = ExtractorUpdater::Settings::deployment();
  EXPECT_EQ(settings.requestStallTimeout, std::chrono::seconds(10));
  EXPECT_EQ(settings.downloadStallTimeout, std::chrono::seconds(120));
  ASSERT_EQ(settings.manifestURLs.size(), 2u);
  EXPECT_TRUE(settings.manifestURLs[0].ends_with("/extractor/stable/manifest.json"));
  EXPECT_TRUE(settings.manifestURLs[1].ends_with("/extractor-dist/extractor/stable/manifest.json"));
}

}  // namespace
}  // namespace nelm::test
