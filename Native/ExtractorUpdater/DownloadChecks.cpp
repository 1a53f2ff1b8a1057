// The file-level checks the installer applies to a downloaded extractor: digest, executable
// format, extended attributes, signature and the trial run.

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "Native/ExtractorUpdater/ExecutableHeader.h"
#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/ChildProcess.h"
#include "Platform/UniqueFd.h"

namespace nelm {

namespace {

// read(2) that retries when a signal interrupts it; -1 on failure.
ssize_t readSome(int fd, unsigned char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The first bytes of a file (one read of at most one header block), or nothing when it cannot
// be opened or read.
std::optional<std::string> readHeader(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string header(executable_header::kHeaderBytes, '\0');
  ssize_t n = readSome(fd.get(), reinterpret_cast<unsigned char*>(header.data()), header.size());
  if (n < 0) return std::nullopt;
  header.resize(static_cast<std::size_t>(n));
  return header;
}

// A version answer longer than this is no version: the trial run keeps no more of it.
constexpr std::size_t kVersionOutputLimit = 4096;

// Runs one of the platform tools whose outcome the installer ignores; waits at most
// kChildRunLimit for it and throws its output away.
void runIgnoringOutcome(const std::string& tool, const std::vector<std::string>& args) {
  ChildOptions options;
  options.timeout = ExtractorUpdater::kChildRunLimit;
  options.keepAtMost = 0;
  runChild(tool, args, options);
}

// Swift's whitespace-and-newline set: the controls 9 to 13, U+0085 and the Unicode space,
// line and paragraph separators.
bool isWhitespaceOrNewline(gunichar c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// True when `bytes` is UTF-8. NUL is a valid character here (GLib's validator refuses it, so
// each stretch between NULs is validated on its own).
bool isUtf8(std::string_view bytes) {
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t nul = bytes.find('\0', start);
    std::size_t end = nul == std::string_view::npos ? bytes.size() : nul;
    if (!g_utf8_validate(bytes.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return true;
}

// `text` (valid UTF-8) without leading and trailing whitespace and line breaks.
std::string_view trimmed(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && isWhitespaceOrNewline(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !isWhitespaceOrNewline(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::optional<std::string> ExtractorUpdater::sha256Hex(const std::string& path) {
  if (sodium_init() < 0) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  crypto_hash_sha256_state hashing;
  crypto_hash_sha256_init(&hashing);
  std::vector<unsigned char> buffer(1048576);
  for (;;) {
    ssize_t n = readSome(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    crypto_hash_sha256_update(&hashing, buffer.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hashing, digest);
  std::string hex(sizeof digest * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
  hex.pop_back();
  return hex;
}

bool ExtractorUpdater::machoHasArm64(const std::string& path) {
  auto header = readHeader(path);
  return header && executable_header::machoHasArm64(*header);
}

bool ExtractorUpdater::elfMatchesHost(const std::string& path) {
  auto header = readHeader(path);
  return header && executable_header::elfMatchesHost(*header);
}

void ExtractorUpdater::stripQuarantine(const std::string& path) { runIgnoringOutcome("/usr/bin/xattr", {"-c", path}); }

void ExtractorUpdater::adhocSign(const std::string& path) {
  runIgnoringOutcome("/usr/bin/codesign", {"--force", "--sign", "-", path});
}

bool ExtractorUpdater::execSmoke(const std::string& path, const std::string& expectedVersion,
                                 std::chrono::milliseconds limit) {
  ChildOptions options;
  options.timeout = limit;
  options.keepAtMost = kVersionOutputLimit;
  options.killWhenOutputCut = true;
  // Only the standard output says the version: what the tool writes to standard error (warnings,
  // however many) is no reason to stop it.
  options.stderrMode = StreamMode::discard;
  auto run = runChild(path, ExtractorTool::arguments({"--version"}), options);
  auto* result = std::get_if<ChildResult>(&run);
  if (!result || result->timedOut || result->outTruncated || !result->end.succeeded()) return false;
  std::string_view output = isUtf8(result->out) ? std::string_view(result->out) : std::string_view();
  return trimmed(output) == expectedVersion;
}

}  // namespace nelm
