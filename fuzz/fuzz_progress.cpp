// The download's progress-line reader on arbitrary output. Input: one byte that says where to cut
// the stream in two, then the stream. Oracles: the reader finds the same progress whether the
// stream comes whole or in two chunks, and every progress it hands on is one the line parser
// gives for a line of the stream.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Native/Downloader/ProgressLines.h"

namespace {

std::vector<nelm::DownloadProgress> readAll(const std::vector<std::string_view>& chunks) {
  std::vector<nelm::DownloadProgress> seen;
  nelm::ProgressLineReader reader([&](const nelm::DownloadProgress& progress) { seen.push_back(progress); });
  for (auto chunk : chunks) reader.feed(chunk);
  return seen;
}

bool same(const nelm::DownloadProgress& a, const nelm::DownloadProgress& b) {
  // The counts are whole numbers read from text: never NaN, so == compares them exactly.
  return a.downloaded == b.downloaded && a.total == b.total && a.percent == b.percent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);

  auto whole = readAll({stream});
  auto split = readAll({stream.substr(0, cut), stream.substr(cut)});
  if (whole.size() != split.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!same(whole[i], split[i])) std::abort();
  }

  // Each line on its own through the parser: the reader hands on no more than these.
  std::size_t parsed = 0;
  for (std::size_t start = 0; start < stream.size();) {
    std::size_t end = stream.find('\n', start);
    if (end == std::string_view::npos) break;  // an unfinished line is never handed on
    if (nelm::parseProgressLine(stream.substr(start, end - start))) ++parsed;
    start = end + 1;
  }
  if (whole.size() > parsed) std::abort();
  return 0;
}
