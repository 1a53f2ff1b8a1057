// Measures the two hot paths of the download module: turning extractor output into progress
// (per line) and listing a library of N downloaded tracks (per call).
//
// Usage: downloader_bench [records]   (default 2000; uses a temporary data folder)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Native/Downloader.h"
#include "Native/Downloader/ProgressLines.h"
#include "Platform/Files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time since `start`, as fractional seconds.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds about 64 MiB of output and feeds it to the reader in 4096-byte slices, so lines are cut
// across reads, then reports lines and bytes per second.
void benchProgress() {
  // Output shaped like a download's: progress lines between other lines, in 4 KiB pipe reads.
  std::string output;
  // The loop stops once the text reaches 64 << 20 bytes; a non-progress line follows every 16th
  // progress line, starting with the first.
  for (int i = 0; output.size() < (64u << 20); ++i) {
    output += "NELM|" + std::to_string(i * 1024) + "|104857600\n";
    if (i % 16 == 0) output += "[download] Destination: /some/where/track.m4a\n";
  }
  size_t events = 0;
  double checksum = 0;
  nelm::ProgressLineReader reader([&](const nelm::DownloadProgress& progress) {
    ++events;
    // The printed sum depends on every event.
    checksum += progress.downloaded;
  });
  auto start = Clock::now();
  // The last slice may be shorter; substr clips it at the end of the text.
  for (size_t at = 0; at < output.size(); at += 4096) reader.feed(std::string_view(output).substr(at, 4096));
  double seconds = secondsSince(start);
  std::printf("progress: %zu lines in %.3f s = %.1f M lines/s, %.0f MB/s (checksum %.0f)\n", events, seconds,
              events / seconds / 1e6, output.size() / seconds / 1e6, checksum);
}

// Writes `records` pairs of a 1000-byte media file and a metadata file into a fresh temporary data
// folder, then times ten list calls.
void benchList(int records) {
  char pattern[] = "/tmp/nelm-bench-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  std::string data = pattern;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::string folder = nelm::Downloader::downloadsDir();
  for (int i = 0; i < records; ++i) {
    std::string id = "video" + std::to_string(i);
    nelm::files::writeInPlace(folder + "/" + id + ".webm", std::string(1000, 'x'));
    nelm::files::writeInPlace(folder + "/" + id + ".json",
                              R"({"id":")" + id + R"(","title":"Some title","artist":"Someone","duration":215.5,)"
                                                  R"("url":"https:\/\/www.youtube.com\/watch?v=)" + id + "\"}");
  }
  auto downloader = std::make_shared<nelm::Downloader>();
  size_t listed = 0;
  constexpr int kRuns = 10;
  auto start = Clock::now();
  for (int run = 0; run < kRuns; ++run) {
    // Only the size of the last answer is kept, and the failure callback ignores its arguments.
    downloader->list([&](nelm::Value value) { listed = value.size(); }, [](auto&&...) {});
  }
  // This is the mean of one call: at 50 ms a call over 2000 records, it prints 25.0 us per record.
  double seconds = secondsSince(start) / kRuns;
  std::printf("list: %zu of %d records in %.1f ms per call (%.1f us per record)\n", listed, records, seconds * 1e3,
              seconds * 1e6 / records);
  nelm::files::removeAll(data);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number.
  int records = argc > 1 ? std::atoi(argv[1]) : 2000;
  benchProgress();
  benchList(records);
}
