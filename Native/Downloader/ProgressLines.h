#pragma once
// The extractor's progress lines during a download ("NELM|<downloaded>|<total>", one per line,
// as the download's progress template asks for) and the reader that cuts its output into lines.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace nelm {

struct DownloadProgress {
  double downloaded = 0;
  double total = 0;
  // downloaded / total when total > 0, held within 0..1; the integer 0 otherwise.
  Value percent = 0;
};

// Reads one line (without its line break). Nothing for a line that is not a progress line:
// no "NELM|" prefix, or fewer than three "|"-separated fields. Fields after the third are
// ignored; a count that is not a whole decimal number ("NA", empty, cut) or is below 0 reads as 0.
// Pure; any thread.
std::optional<DownloadProgress> parseProgressLine(std::string_view line);

// Cuts a stream of output chunks into lines and hands each progress line on, in order. A line
// cut across two chunks is put together again, so no progress ever carries a cut number; a line
// that is not valid UTF-8 is dropped whole. Not thread-safe: one reader per stream.
class ProgressLineReader {
 public:
  using Handler = std::function<void(const DownloadProgress& progress)>;
  explicit ProgressLineReader(Handler handler) : handler_(std::move(handler)) {}

  // Takes the next chunk; calls the handler once for each progress line it completes.
  void feed(std::string_view chunk);

 private:
  // A line longer than this is no progress line; its bytes are dropped until the next break,
  // so output without line breaks never grows the buffer without end.
  static constexpr size_t kMaxLineLength = 4096;
  void finishLine(std::string_view line);

  Handler handler_;
  std::string pending_;
  bool overlong_ = false;
};

}  // namespace nelm
