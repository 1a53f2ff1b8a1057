// Update hosts that answer with endless, oversized or compressed bodies: a check never holds
// more than a bounded body, never writes past a tool's size, and reads compressed answers as
// the documents they stand for.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

namespace nelm::test {
namespace {

// The peak resident size of this process so far, in bytes.
std::uint64_t peakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// What a check may add to the process's peak memory: well below any endless body it is sent.
constexpr std::uint64_t kMemoryAllowance = 64u << 20;
// What an endless answer may hand out before the client is seen to go: socket buffers, not a
// whole tool or manifest.
constexpr std::uint64_t kEndlessAllowance = 32u << 20;

const std::string kSig = ".sig";

struct ManifestCase {
  const char* label;
  // Changes the primary host's answers after both hosts were published.
  std::function<void(LoopbackServer& server, const SigningKey& key, const std::string& manifest)> spoil;
  bool primaryCounts;  // the primary's pair is used (else it counts as nothing and the mirror is)
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.label; }

// `manifest` with trailing spaces up to `size` bytes: still the same JSON document.
std::string paddedTo(std::string manifest, std::size_t size) {
  manifest.resize(size, ' ');
  return manifest;
}

class HostileManifestTest : public UpdaterTest, public ::testing::WithParamInterface<ManifestCase> {
 protected:
  MainThreadScope mainThread_;
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater();
};

TEST_P(HostileManifestTest, BodyPastItsBoundCountsAsNothingAndStaysOutOfMemory) {
  const auto& c = GetParam();
  auto good = serveTool("good", "2026.07.01");
  // The primary lists an address that fails: a tool lands only when the mirror's pair is used.
  const std::string primary = manifestText(100, {toolEntry("2026.07.01", good, {server_.url("/tools/nowhere")})});
  const std::string mirror = manifestText(100, {toolEntry("2026.07.01", good, {server_.url("/tools/good")})});
  publish(primary);
  publish(mirror, kMirrorPath);
  c.spoil(server_, key_, primary);

  const std::uint64_t peakBefore = peakResidentBytes();
  runCheck(*updater_);
  EXPECT_LT(peakResidentBytes() - peakBefore, kMemoryAllowance);

  EXPECT_EQ(server_.requestCount(kMirrorPath), c.primaryCounts ? 0 : 1);
  EXPECT_EQ(files::exists(binFile("yt-dlp")), !c.primaryCounts);
  if (!c.primaryCounts) {
    EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(good.path));
    EXPECT_TRUE(logLines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HostileManifestTest,
    ::testing::Values(
        ManifestCase{"endless_manifest",
                     [](LoopbackServer& server, const SigningKey&, const std::string&) {
                       server.setRoutes({{kPrimaryPath, {{"endless", true}}}});
                     },
                     false},
        ManifestCase{"signed_manifest_one_byte_past_1MiB",
                     [](LoopbackServer& server, const SigningKey& key, const std::string& manifest) {
                       std::string padded = paddedTo(manifest, (1u << 20) + 1);
                       server.put(kPrimaryPath, padded);
                       server.put(kPrimaryPath + kSig, key.sign(padded));
                     },
                     false},
        ManifestCase{"signed_manifest_of_exactly_1MiB",
                     [](LoopbackServer& server, const SigningKey& key, const std::string& manifest) {
                       std::string padded = paddedTo(manifest, 1u << 20);
                       server.put(kPrimaryPath, padded);
                       server.put(kPrimaryPath + kSig, key.sign(padded));
                     },
                     true},
        ManifestCase{"endless_signature",
                     [](LoopbackServer& server, const SigningKey&, const std::string&) {
                       server.setRoutes({{kPrimaryPath + kSig, {{"endless", true}}}});
                     },
                     false},
        ManifestCase{"signature_past_1KiB",
                     [](LoopbackServer& server, const SigningKey& key, const std::string& manifest) {
                       server.put(kPrimaryPath + kSig, key.sign(manifest) + std::string(1024 - 88 + 1, '\n'));
                     },
                     false}),
    [](const ::testing::TestParamInfo<ManifestCase>& info) { return std::string(info.param.label); });

class HostileToolHostTest : public UpdaterTest {
 protected:
  MainThreadScope mainThread_;
  std::shared_ptr<ExtractorUpdater> updater_ = makeUpdater();
};

TEST_F(HostileToolHostTest, EndlessToolStopsAtItsSizeAndFailsAsAWrongSize) {
  auto tool = serveTool("endless", "2026.07.01");
  server_.setRoutes({{"/tools/endless", {{"endless", true}}}});
  publish(manifestText(100, {toolEntry("2026.07.01", tool, {server_.url("/tools/endless")})}));

  const std::uint64_t peakBefore = peakResidentBytes();
  runCheck(*updater_);
  EXPECT_LT(peakResidentBytes() - peakBefore, kMemoryAllowance);

  ASSERT_EQ(logLines(), std::vector<std::string>{
                            "[Nelm] extractor: install of yt-dlp failed: badHash — keeping last-good"});
  EXPECT_FALSE(files::exists(binFile("yt-dlp")));
  EXPECT_TRUE(tmpEntries().empty());
  std::optional<std::uint64_t> sent;
  ASSERT_TRUE(waitUntil([&] { return (sent = server_.endlessBytesSent("/tools/endless")).has_value(); },
                        std::chrono::seconds(60)));
  EXPECT_LT(*sent, kEndlessAllowance) << "the download went on past the manifest's size";
}

TEST_F(HostileToolHostTest, CompressedAnswersAreReadAsTheDocumentsTheyStandFor) {
  auto tool = serveTool("packed", "2026.07.01");
  const std::string manifest = manifestText(100, {toolEntry("2026.07.01", tool, {server_.url("/tools/packed")})});
  publish(manifest);
  server_.setRoutes({{kPrimaryPath, {{"gzip", true}}},
                     {kPrimaryPath + kSig, {{"gzip", true}}},
                     {"/tools/packed", {{"gzip", true}}}});
  runCheck(*updater_);
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(files::readFile(binFile("yt-dlp")), files::readFile(tool.path));
  EXPECT_EQ(ExtractorUpdater::loadState().tools["yt-dlp"].sha256, tool.sha256);
}

}  // namespace
}  // namespace nelm::test
