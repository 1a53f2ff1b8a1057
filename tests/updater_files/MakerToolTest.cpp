/*
 * Runs the nelm-manifest tool and the publishing script as child processes and checks that the
 * player's own code accepts their output: signatures verify through ManifestTrust, manifests
 * decode through ExtractorManifest, and the published binary hashes and runs as the manifest says.
 * The tool's path and the source folder come from build-time macros. Keys are created in a fresh
 * temporary folder per test, so each test starts with no key file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Native/ExtractorUpdater/ExtractorManifest.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// Runs nelm-manifest (or the publishing script) and gives its standard output; fails the test
// when it does not exit with 0.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  // runChild gives either a ChildResult or another alternative when the program could not be
  // started; the latter is reported as a failure and yields empty output.
  auto outcome = runChild(program, args);
  auto* result = std::get_if<ChildResult>(&outcome);
  if (!result) {
    ADD_FAILURE() << program << " did not start";
    return "";
  }
  EXPECT_TRUE(result->end.succeeded()) << program << ": " << result->err;
  return result->out;
}

const std::string kTool = NELM_MANIFEST_TOOL_PATH;

TEST(MakerTool, PublishesAManifestThePlayerVerifiesAndDecodes) {
  TempDir dir;
  std::string publicKey = run(kTool, {"keygen", dir / "release.key"});
  ASSERT_EQ(publicKey.size(), 45u);  // 44 characters and a line feed
  // Drops the line feed so the key can be passed as an argument and compared with pubkey's output.
  publicKey.pop_back();
  struct stat keyFile{};
  ASSERT_EQ(::stat((dir / "release.key").c_str(), &keyFile), 0);
  // The private key file must be readable and writable by its owner only.
  EXPECT_EQ(keyFile.st_mode & 0777, 0600u);
  EXPECT_EQ(run(kTool, {"pubkey", dir / "release.key"}), publicKey + "\n");

  writeExecutable(dir / "yt-dlp", "#!/bin/sh\necho 2026.06.01\n");
  // The script finds nelm-manifest through NELM_MANIFEST_TOOL, so it uses the same build of the
  // tool as the test.
  ScopedEnv toolPath("NELM_MANIFEST_TOOL", kTool);
  // Arguments: key, binary, version, base URL, output folder, then a floor version and an extra
  // download URL.
  run("/bin/bash", {NELM_TEST_SOURCE_DIR "/tools/publish-extractor.sh", dir / "release.key", dir / "yt-dlp",
                    "2026.06.01", "http://127.0.0.1:8000/", dir / "site", "--floor", "2026.01.01", "--url",
                    "http://127.0.0.1:8001/yt-dlp"});
  std::string stable = dir / "site/extractor/stable";
  auto manifest = files::readFile(stable + "/manifest.json");
  auto signature = files::readFile(stable + "/manifest.json.sig");
  ASSERT_TRUE(manifest && signature);
  EXPECT_EQ(signature->size(), 88u);

  auto keys = ManifestTrust::keysFromTexts({publicKey});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(ManifestTrust::verify(*manifest, *signature, keys));
  // Flipping bit 0x20 in every seventh byte gives many one-byte changes spread over the document;
  // each must break the signature.
  for (std::size_t at = 0; at < manifest->size(); at += 7) {
    std::string altered = *manifest;
    altered[at] = static_cast<char>(altered[at] ^ 0x20);
    ASSERT_FALSE(ManifestTrust::verify(altered, *signature, keys)) << "byte " << at;
  }

  auto decoded = ExtractorManifest::decode(*manifest);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->tools().size(), 1u);
  const auto& tool = decoded->tools()[0];
  std::string published = stable + "/2026.06.01/yt-dlp";
  EXPECT_EQ(tool.name(), "yt-dlp");
  EXPECT_EQ(tool.exec(), "yt-dlp");
  EXPECT_EQ(tool.version(), "2026.06.01");
  EXPECT_EQ(tool.floor(), "2026.01.01");
  // The manifest's digest and size must match what the player computes from the source binary.
  EXPECT_EQ(tool.sha256(), ExtractorUpdater::sha256Hex(dir / "yt-dlp"));
  EXPECT_EQ(tool.size(), static_cast<std::int64_t>(*files::size(dir / "yt-dlp")));
  // The first URL is the base URL followed by extractor/stable/<version>/yt-dlp, where the binary
  // was published; the --url value comes second.
  EXPECT_EQ(tool.urls(), (std::vector<std::string>{"http://127.0.0.1:8000/extractor/stable/2026.06.01/yt-dlp",
                                                    "http://127.0.0.1:8001/yt-dlp"}));
  EXPECT_EQ(files::readFile(published), files::readFile(dir / "yt-dlp"));
  EXPECT_TRUE(ExtractorUpdater::execSmoke(published, tool.version()));
  EXPECT_FALSE(decoded->kill_switch());

  // The tool's own check agrees with the player's.
  EXPECT_EQ(run(kTool, {"verify", publicKey, stable + "/manifest.json"}), "verified\n");
}

TEST(MakerTool, SignsAnyFileAndNeverReplacesAKey) {
  TempDir dir;
  std::string publicKey = run(kTool, {"keygen", dir / "k"});
  publicKey.pop_back();
  // A second keygen on an existing key file must fail, and pubkey afterwards gives the same public
  // key, so the first key was not overwritten.
  auto again = runChild(kTool, {"keygen", dir / "k"});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(again));
  EXPECT_FALSE(std::get<ChildResult>(again).end.succeeded());
  EXPECT_EQ(run(kTool, {"pubkey", dir / "k"}), publicKey + "\n");

  // The manifest subcommand prints the document on standard output; it is saved to a file because
  // sign works on files.
  std::string kill = run(kTool, {"manifest", "--kill-switch", "--serial", "42"});
  ASSERT_TRUE(files::writeInPlace(dir / "m.json", kill));
  run(kTool, {"sign", dir / "k", dir / "m.json", dir / "m.sig"});
  auto body = files::readFile(dir / "m.sig");
  ASSERT_TRUE(body);
  EXPECT_TRUE(ManifestTrust::verify(kill, *body, ManifestTrust::keysFromTexts({publicKey})));
  auto decoded = ExtractorManifest::decode(kill);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->kill_switch());
  EXPECT_EQ(decoded->serial(), 42);
  EXPECT_TRUE(decoded->tools().empty());
}

}  // namespace
}  // namespace nelm::test
