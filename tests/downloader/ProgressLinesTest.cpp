/*
 * Tests the parsing of progress lines, those that begin with "NELM|". A table of single lines goes
 * through parseProgressLine and is compared field by field. Byte chunks are fed to a
 * ProgressLineReader whose callback collects each event's downloaded count, so the order and
 * number of events can be checked. SCOPED_TRACE names each row, so a failure points at its case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Native/Downloader/ProgressLines.h"

namespace nelm {
namespace {

// The rows show the rules: percent is downloaded over total, held within 0..1; a missing, negative
// or non-finite count reads as 0. For example "NELM|1048576|4194304" gives 1048576 / 4194304 =
// 0.25, while with no positive total the percent is the integer 0.
TEST(ProgressLines, ReadsTheCountsOfAProgressLine) {
  struct Case {
    std::string line;
    std::optional<Value> expected;  // {downloaded, total, percent}; nothing: no progress
  } cases[] = {
      {"NELM|1048576|4194304", Value{1048576.0, 4194304.0, 0.25}},
      {"NELM|52000|NA", Value{52000.0, 0.0, 0}},
      {"NELM|NA|NA", Value{0.0, 0.0, 0}},
      {"NELM|1|2|3", Value{1.0, 2.0, 0.5}},
      {"NELM|5000|4000", Value{5000.0, 4000.0, 1.0}},  // held within 0..1
      {"NELM|-10|20", Value{0.0, 20.0, 0.0}},          // a count below 0 reads as 0
      {"NELM|1e308|1e-300", Value{1e308, 1e-300, 1.0}},  // the quotient overflows
      {"NELM|-1e308|1e-300", Value{0.0, 1e-300, 0.0}},
      {"NELM|12.5|50", Value{12.5, 50.0, 0.25}},
      {"NELM||", Value{0.0, 0.0, 0}},
      {"NELM|10|-5", Value{10.0, 0.0, 0}},
      {"NELM|10x|20", Value{0.0, 20.0, 0.0}},   // a number must fill its whole field
      {"NELM| 10|20", Value{0.0, 20.0, 0.0}},
      {"NELM|0x10|20", Value{0.0, 20.0, 0.0}},  // decimal only
      {"NELM|inf|20", Value{0.0, 20.0, 0.0}},
      {"NELM|1234", std::nullopt},
      {"NELM", std::nullopt},
      {"[download] 10% of 4MiB", std::nullopt},
      {" NELM|1|2", std::nullopt},
      {"nelm|1|2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto progress = parseProgressLine(c.line);
    // A mismatch here ends the whole test, because the lines below dereference c.expected.
    ASSERT_EQ(progress.has_value(), c.expected.has_value());
    if (!progress) continue;
    EXPECT_EQ(progress->downloaded, (*c.expected)[0].get<double>());
    EXPECT_EQ(progress->total, (*c.expected)[1].get<double>());
    EXPECT_EQ(progress->percent, (*c.expected)[2]);
    // This tells the integer 0 (no usable total) apart from the floating 0.0 of a zero quotient,
    // as in "NELM|-10|20".
    EXPECT_EQ(progress->percent.is_number_integer(), (*c.expected)[2].is_number_integer());
  }
}

// The reader joins bytes across feeds and parses a line only when its newline arrives. A line that
// is not UTF-8, or one that grows without end, is dropped alone, and the lines after it still
// parse.
TEST(ProgressLines, ReaderPutsLinesCutAcrossChunksTogether) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    // Only the downloaded count of each event is kept, enough to check how many events came and in
    // what order.
    std::vector<double> downloaded;  // one per expected event, in order
  } cases[] = {
      {"three lines in one read", {"NELM|1|4\nNELM|2|4\nNELM|3|4\n"}, {1, 2, 3}},
      {"cut inside a number", {"NELM|104", "8576|4194304\n"}, {1048576}},
      {"cut at every byte", {"N", "E", "L", "M", "|", "7", "|", "8", "\n"}, {7}},
      {"cut before the break", {"NELM|9|10", "\n"}, {9}},
      {"empty lines and noise", {"\n\nnoise\nNELM|1|2\n\n"}, {1}},
      {"a line without its break gives nothing yet", {"NELM|1|2\nNELM|3|4"}, {1}},
      {"invalid UTF-8 drops its line only", {"NELM|1|2\xff\nNELM|3|4\n"}, {3}},
      {"an endless line is dropped", {"NELM|1|", std::string(10000, '9'), "\nNELM|5|6\n"}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> seen;
    ProgressLineReader reader([&](const DownloadProgress& progress) { seen.push_back(progress.downloaded); });
    for (const auto& chunk : c.chunks) reader.feed(chunk);
    EXPECT_EQ(seen, c.downloaded);
  }
}

}  // namespace
}  // namespace nelm
