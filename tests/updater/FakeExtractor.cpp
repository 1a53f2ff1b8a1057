// A stand-in extractor for the updater's tests: a real executable of this machine's format that
// answers "--version" (wherever it stands among the arguments). Its behaviour comes from a
// trailer that the tests append to a copy of the file (so every copy has its own digest):
//   NELM-FAKE-VERSION=<text>   printed, with a line feed, for --version (default "0")
//   NELM-FAKE-EXIT=<n>         exit status of every run (default 0)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string trailerOfSelf() {
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  off_t size = ::lseek(fd, 0, SEEK_END);
  off_t from = size > 4096 ? size - 4096 : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  ssize_t n = ::pread(fd, tail.data(), tail.size(), from);
  ::close(fd);
  tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return tail;
}

std::string valueOf(const std::string& trailer, const std::string& key, const std::string& fallback) {
  auto at = trailer.rfind("\n" + key + "=");
  if (at == std::string::npos) return fallback;
  at += key.size() + 2;
  return trailer.substr(at, trailer.find('\n', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string trailer = trailerOfSelf();
  bool version = false;
  for (int i = 1; i < argc; ++i) version = version || std::string(argv[i]) == "--version";
  if (version) std::printf("%s\n", valueOf(trailer, "NELM-FAKE-VERSION", "0").c_str());
  return std::atoi(valueOf(trailer, "NELM-FAKE-EXIT", "0").c_str());
}
