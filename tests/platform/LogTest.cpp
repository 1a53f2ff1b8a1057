/*
 * Checks that Log::line hands text to an active Capture byte for byte, and that nothing reaches it
 * once the capture's block ends.
 */
#include <gtest/gtest.h>

#include "Platform/Log.h"

namespace nelm::test {
namespace {

TEST(Log, PassesTextThroughUnformattedToTheCapture) {
  std::vector<std::string> lines;
  {
    Log::Capture capture([&](const std::string& line) { lines.push_back(line); });
    Log::line("[Nelm] extractor 100% done %s %n \xE2\x80\x94 ok");
  }
  Log::line("after the capture");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Nelm] extractor 100% done %s %n \xE2\x80\x94 ok");
}

}  // namespace
}  // namespace nelm::test
