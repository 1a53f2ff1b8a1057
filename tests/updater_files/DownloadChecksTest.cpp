/*
 * Checks the updater's file-level helpers against real files and child processes: the SHA-256 of a
 * downloaded file, the trial run that compares a binary's trimmed version output with the expected
 * version, and the platform tools that are skipped where they do not exist. Each test works in its
 * own temporary folder, and the table-driven tests rewrite one path per case, so the cases run one
 * after another and never share state.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// Computes the expected digest with libsodium directly, so the large case is checked against a
// hash that does not go through the updater's own file reader; the buffer holds two hex characters
// per digest byte plus the terminating NUL that sodium_bin2hex writes.
std::string sha256Of(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

TEST(Sha256Hex, DigestsWholeFilesInLowerCaseHex) {
  TempDir dir;
  std::string large;
  // Appends "0,", "1,", and so on until the text passes 3 MiB plus 17 bytes, so a reader working
  // in 1 MiB chunks sees three full chunks and a short final one.
  for (int i = 0; large.size() < 3 * 1048576 + 17; ++i) large += std::to_string(i) + ",";
  struct Case {
    const char* what;
    std::string bytes;
    std::string digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"several 1 MiB reads", large, sha256Of(large)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(files::writeInPlace(dir / "file", c.bytes));
    EXPECT_EQ(ExtractorUpdater::sha256Hex(dir / "file"), c.digest);
  }
  // A missing file and a folder both give no digest, rather than the digest of empty input.
  EXPECT_EQ(ExtractorUpdater::sha256Hex(dir / "missing"), std::nullopt);
  EXPECT_EQ(ExtractorUpdater::sha256Hex(dir.path()), std::nullopt) << "a folder opens but cannot be read";
}

TEST(ExecSmoke, ComparesTheTrimmedStandardOutput) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string script;  // shell commands of the fake binary
    std::string expected;
    bool passes;
  };
  // A case passes only when standard output, trimmed of whitespace at both ends with case kept,
  // equals the expected text exactly, the exit status is 0 and no signal ended the child; anything
  // on stderr is ignored. Output that is not UTF-8 counts as empty, so it passes only against an
  // empty expectation.
  const Case cases[] = {
      {"version and line feed", R"(printf '2026.06.01\n')", "2026.06.01", true},
      {"version and CR LF", R"(printf '2026.06.01\r\n')", "2026.06.01", true},
      {"Unicode spaces around", R"(printf '\302\240\t2026.06.01\342\200\250')", "2026.06.01", true},
      {"tool name and version", R"(printf 'yt-dlp 2026.06.01\n')", "2026.06.01", false},
      {"other case", R"(printf '2026.06.01-RC\n')", "2026.06.01-rc", false},
      {"exit status 1", "printf '2026.06.01\\n'; exit 1", "2026.06.01", false},
      {"version on stderr only", R"(printf '2026.06.01\n' >&2)", "2026.06.01", false},
      {"killed by a signal", "printf '2026.06.01\\n'; kill -9 $$", "2026.06.01", false},
      {"not UTF-8 counts as empty", R"(printf '\377\376\n')", "", true},
      {"not UTF-8 hides the version", R"(printf '2026.06.01\377\n')", "2026.06.01", false},
      {"needs --version, with the user's configuration ignored",
       R"([ "$1" = --ignore-config ] && [ "$2" = --version ] && [ $# = 2 ] && echo 2026.06.01)", "2026.06.01", true},
      {"much more than a pipe holds on stderr",
       "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo 2026.06.01", "2026.06.01", true},
      {"version within 4096 bytes of spaces", "echo 2026.06.01; head -c 4085 /dev/zero | tr '\\0' ' '",
       "2026.06.01", true},
      {"version and more than 4096 bytes of spaces", "echo 2026.06.01; head -c 64000000 /dev/zero | tr '\\0' ' '",
       "2026.06.01", false},
      {"a version that never ends", "exec yes 2026.06.01", "2026.06.01", false},
  };
  // The two space cases bracket the output limit: "2026.06.01\n" is 11 bytes and 4085 spaces bring
  // the total to exactly 4096, which still passes, while 64 MB of spaces or endless yes output
  // fail. The million bytes on stderr must not stall the child, or it could not exit with 0 and
  // pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir / "fake-yt-dlp";
    // Each case rewrites the same fake binary, so the previous case's script never runs again.
    writeExecutable(path, "#!/bin/sh\n" + c.script + "\n");
    EXPECT_EQ(ExtractorUpdater::execSmoke(path, c.expected), c.passes);
  }
}

TEST(ExecSmoke, FailsWhenTheFileCannotStart) {
  TempDir dir;
  ASSERT_TRUE(files::writeInPlace(dir / "plain", "#!/bin/sh\necho 2026.06.01\n"));
  // "plain" is written without the execute permission, so starting it fails and the check gives
  // false instead of running the script some other way.
  EXPECT_FALSE(ExtractorUpdater::execSmoke(dir / "plain", "2026.06.01"));
  EXPECT_FALSE(ExtractorUpdater::execSmoke(dir / "missing", "2026.06.01"));
}

TEST(ExecSmoke, AHangingBinaryIsKilledAndFails) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"keeps its pipes open", "echo 2026.06.01\nexec sleep 600"},
      {"closes its pipes, then hangs", "echo 2026.06.01\nexec >&- 2>&-\nexec sleep 100"},
      {"hands its pipes to a descendant, then hangs", "echo 2026.06.01\nsleep 100 &\nexec >&- 2>&-\nexec sleep 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeExecutable(dir / "hangs", "#!/bin/sh\n" + c.script + "\n");
    auto started = std::chrono::steady_clock::now();
    // The third argument shortens the time limit to one second; the 50-second bound sits well
    // below every sleep in the scripts, so passing shows the child was killed rather than waited
    // for, even when a background descendant still holds the pipes.
    EXPECT_FALSE(ExtractorUpdater::execSmoke(dir / "hangs", "2026.06.01", std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
  }
}

// Linux has neither tool: starting them fails, which is ignored, and the file stays as it was.
TEST(PlatformTools, MissingToolsAreIgnored) {
  if (files::exists("/usr/bin/xattr") || files::exists("/usr/bin/codesign")) {
    GTEST_SKIP() << "this machine has one of the tools";
  }
  TempDir dir;
  writeExecutable(dir / "yt-dlp", "#!/bin/sh\necho 2026.06.01\n");
  auto before = files::readFile(dir / "yt-dlp");
  ExtractorUpdater::stripQuarantine(dir / "yt-dlp");
  ExtractorUpdater::adhocSign(dir / "yt-dlp");
  // Both calls must leave the bytes unchanged and the binary still runnable afterwards.
  EXPECT_EQ(files::readFile(dir / "yt-dlp"), before);
  EXPECT_TRUE(ExtractorUpdater::execSmoke(dir / "yt-dlp", "2026.06.01"));
}

}  // namespace
}  // namespace nelm::test
