/*
 * Turns the extractor's output stream into progress values. `feed` gathers bytes into `pending_`
 * up to each line break, `finishLine` drops a gathered line that is not UTF-8, and
 * `parseProgressLine` splits the rest on "|" and reads the second and third fields as counts.
 * `pending_` and `overlong_` carry an unfinished line from one `feed` call to the next, so a line
 * cut across chunks is parsed only once its break arrives.
 */
#include "Native/Downloader/ProgressLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "Native/Downloader/Utf8.h"

namespace nelm {

namespace {

constexpr std::string_view kPrefix = "NELM|";

// A decimal floating-point number that fills the whole field, else 0.
double wholeFieldNumber(std::string_view field) {
  double value = 0;
  // `from_chars` also accepts "inf" and "nan", which the `isfinite` check turns into 0. A field
  // such as "12abc" stops early and fails the end check, so it also reads as 0.
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::general);
  if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return 0;
  return value;
}

}  // namespace

std::optional<DownloadProgress> parseProgressLine(std::string_view line) {
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    // "NELM|5|10" splits into "NELM", "5" and "10". A trailing "|" adds one empty last field.
    fields.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  DownloadProgress progress;
  // A byte count below 0 means nothing, and the fraction stays within 0..1 however absurd the
  // counts (a huge count over a tiny total would otherwise give infinity).
  progress.downloaded = std::max(0.0, wholeFieldNumber(fields[1]));
  progress.total = std::max(0.0, wholeFieldNumber(fields[2]));
  // For 50 bytes of 200 the fraction is 0.25. With a total of 0, `percent` keeps its integer 0.
  if (progress.total > 0) progress.percent = std::clamp(progress.downloaded / progress.total, 0.0, 1.0);
  return progress;
}

void ProgressLineReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    size_t newline = chunk.find('\n');
    std::string_view piece = chunk.substr(0, newline);
    if (!overlong_) {
      // Once the line would pass 4096 bytes it is dropped whole, and so are its pieces in later
      // chunks, until the next break.
      if (pending_.size() + piece.size() > kMaxLineLength) {
        overlong_ = true;
        pending_.clear();
      } else {
        pending_.append(piece);
      }
    }
    if (newline == std::string_view::npos) return;
    // Empty lines are skipped. `overlong_` is cleared at each break, so the next line starts
    // fresh.
    if (!overlong_ && !pending_.empty()) finishLine(pending_);
    pending_.clear();
    overlong_ = false;
    chunk.remove_prefix(newline + 1);
  }
}

void ProgressLineReader::finishLine(std::string_view line) {
  if (!isValidUtf8(line)) return;
  if (auto progress = parseProgressLine(line)) handler_(*progress);
}

}  // namespace nelm
