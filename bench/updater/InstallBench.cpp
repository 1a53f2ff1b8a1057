// Installs a 50 MB extractor from a loopback update host with a whole update check, and times it
// against `curl -o` + `sha256sum` of the same file in the same run.
//
// usage: updater_install_bench [rounds]     (bench/updater/run.sh builds and runs it)

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/updater/UpdaterFixtures.h"

using namespace nelm;
using namespace nelm::test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Works on a copy. For an even count it takes the upper middle value, so four values give the
// third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Counts as success only when runChild returned a ChildResult whose end succeeded. Any other
// result counts as failure.
bool run(const std::string& path, const std::vector<std::string>& args) {
  auto result = runChild(path, args);
  auto* ended = std::get_if<ChildResult>(&result);
  return ended && ended->end.succeeded();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  TempDir data, scratch;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  LoopbackServer server;
  SigningKey key;

  // 50u << 20 is 52,428,800 bytes.
  auto tool = makeFakeExtractor(scratch / "yt-dlp", "2026.07.01", 0, 50u << 20);
  server.putFile("/tools/yt-dlp", tool.path);
  const std::string manifest = manifestText(1, {toolEntry("2026.07.01", tool, {server.url("/tools/yt-dlp")})});
  server.put(kPrimaryPath, manifest);
  server.put(std::string(kPrimaryPath) + ".sig", key.sign(manifest));

  ExtractorUpdater::Settings settings = ExtractorUpdater::Settings::deployment();
  settings.manifestURLs = {server.url(kPrimaryPath)};
  settings.trustedKeys = key.keys();
  // Returns an empty pointer, so the updater gets no network monitor.
  settings.makePathMonitor = [] { return std::unique_ptr<NetworkMonitor>(); };
  auto updater = ExtractorUpdater::create(settings);

  std::vector<double> baseline, install;
  for (int round = 0; round < rounds; ++round) {
    const std::string copy = scratch / "curl-copy";
    auto started = Clock::now();
    // The baseline covers both the download from the loopback host and hashing the downloaded
    // copy.
    if (!run("/usr/bin/curl", {"-s", "-o", copy, server.url("/tools/yt-dlp")}) || !run("/usr/bin/sha256sum", {copy})) {
      std::fprintf(stderr, "curl or sha256sum failed\n");
      return 1;
    }
    baseline.push_back(seconds(Clock::now() - started));
    files::remove(copy);

    files::removeAll(data.path() + "/Nelm");  // a first install every round
    started = Clock::now();
    // Runs the whole check on the updater's own work queue and waits for it to finish, so the time
    // includes manifest, signature, download and install.
    updater->work().sync([&] { updater->runCheck(); });
    install.push_back(seconds(Clock::now() - started));
    // A missing file reads as empty, so its size of 0 fails this check just like a partial
    // install.
    if (files::readFile(ExtractorUpdater::binDir() + "/yt-dlp").value_or("").size() != static_cast<size_t>(tool.size)) {
      std::fprintf(stderr, "the install did not happen\n");
      return 1;
    }
  }
  const double b = median(baseline), i = median(install);
  std::printf("size: %lld bytes, rounds: %d\n", static_cast<long long>(tool.size), rounds);
  std::printf("curl -o + sha256sum: median %.3f s\n", b);
  std::printf("update check with install: median %.3f s\n", i);
  // Above 1 means the install took longer than curl plus sha256sum.
  std::printf("ratio: %.2f (goal: at most 1.30)\n", i / b);
  return 0;
}
