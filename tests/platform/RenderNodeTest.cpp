/*
 * Checks lowestRenderNode on fake device folders built inside TempDir. Each parameterised case
 * lists the entries to create and the one expected, and the test compares the returned full path,
 * or none, with it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/RenderNode.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

struct NodeCase {
  const char* name;
  std::vector<std::string> entries;  // files in the fake device folder; a trailing "/" makes a folder
  std::optional<std::string> chosen;  // the entry's name, or none
};

// Lets gtest name a failing case by its label instead of dumping its bytes.
void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.name; }

class RenderNodeTest : public ::testing::TestWithParam<NodeCase> {};

TEST_P(RenderNodeTest, TheLowestNumberedRenderNodeIsChosen) {
  const NodeCase& c = GetParam();
  TempDir dev;
  for (const std::string& entry : c.entries) {
    if (entry.ends_with("/")) ASSERT_TRUE(files::createDirectories(dev / entry));
    else ASSERT_TRUE(files::writeInPlace(dev / entry, ""));
  }
  std::optional<std::string> expected;
  // The chosen name is joined to the temporary folder, since lowestRenderNode returns a full path.
  if (c.chosen) expected = dev / *c.chosen;
  EXPECT_EQ(lowestRenderNode(dev.path()), expected);
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    DeviceFolder, RenderNodeTest,
    ::testing::Values(NodeCase{"Empty", {}, std::nullopt},
                      NodeCase{"OnlyCards", {"card0", "card1", "by-path/"}, std::nullopt},
                      NodeCase{"One", {"card0", "renderD128", "by-path/"}, "renderD128"},
                      NodeCase{"SeveralWithAGap", {"renderD130", "renderD129"}, "renderD129"},
                      // Compared as numbers, not as names: "renderD1000" sorts before "renderD129".
                      NodeCase{"MoreDigits", {"renderD1000", "renderD129"}, "renderD129"},
                      NodeCase{"NotANumber",
                               {"renderD", "renderDx", "renderD12a", "renderD-1", "renderD+5", "renderD 7", "xrenderD1", "renderD200"},
                               "renderD200"}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

TEST(RenderNode, AMissingFolderHasNone) {
  TempDir dir;
  // A folder that does not exist yields none rather than failing.
  EXPECT_EQ(lowestRenderNode(dir / "dri"), std::nullopt);
}

}  // namespace
}  // namespace nelm::test
