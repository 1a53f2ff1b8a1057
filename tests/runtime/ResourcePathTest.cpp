/*
 * Builds a small resources folder in a temporary directory and checks which URI paths
 * resolveResourcePath maps to files. A hit must be the canonical path of a regular file under the
 * canonical folder, reached through links only if their target stays inside. A second test checks
 * the content type chosen for each extension.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Framework/ResourcePath.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

// resources/ holds main.jsbundle, img/icon.png and a link that leads outside; secret.txt lies
// beside the folder.
class ResourcePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "resources/img");
    std::ofstream(dir_ / "resources/main.jsbundle") << "x";
    std::ofstream(dir_ / "resources/img/icon.png") << "x";
    std::ofstream(dir_ / "resources/a b.css") << "x";
    std::ofstream(dir_ / "secret.txt") << "x";
    // escape.txt leads to secret.txt beside the folder, while inside.js leads to main.jsbundle
    // within it.
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "resources/escape.txt");
    std::filesystem::create_symlink(dir_ / "resources/main.jsbundle", dir_ / "resources/inside.js");
  }
  std::string resources() const { return dir_ / "resources"; }
  TempDir dir_;
};

TEST_F(ResourcePathTest, ServesOnlyRegularFilesInsideTheFolder) {
  struct Case {
    std::string uriPath;
    std::string expected;  // relative to resources/, empty: nothing
  };
  const Case cases[] = {
      {"/main.jsbundle", "main.jsbundle"},
      {"/img/icon.png", "img/icon.png"},
      {"/a%20b.css", "a b.css"},
      {"/inside.js", "main.jsbundle"},  // a link that stays inside
      {"/escape.txt", ""},              // a link that leads out
      {"/../secret.txt", ""},
      {"/img/../main.jsbundle", ""},
      {"/%2e%2e/secret.txt", ""},
      {"/img%2f..%2f..%2fsecret.txt", ""},  // encoded slashes
      {"/main.jsbundle%00.png", ""},
      {"/./main.jsbundle", ""},
      {"//main.jsbundle", ""},
      {"/img", ""},  // a folder
      {"/img/", ""},
      {"/missing.js", ""},
      {"main.jsbundle", ""},  // not absolute
      {"", ""},
  };
  // Expected paths are compared in canonical form, since a hit through a link comes back as its
  // target, as inside.js does.
  auto root = std::filesystem::canonical(resources());
  for (const auto& c : cases) {
    // The cases show that %20 is decoded, but encoded dots, slashes and %00 are refused, as are
    // ".", ".." and empty segments even when the path would stay inside, as in
    // /img/../main.jsbundle.
    auto resolved = resolveResourcePath(resources(), c.uriPath);
    if (c.expected.empty()) {
      EXPECT_FALSE(resolved) << c.uriPath << " gave " << resolved.value_or("");
    } else {
      // "(nothing)" makes a missing result fail with a readable value.
      EXPECT_EQ(resolved.value_or("(nothing)"), (root / c.expected).string()) << c.uriPath;
    }
  }
}

// Extensions match without regard to case (".JS"), and a path without one gets
// application/octet-stream.
TEST(ResourceContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/r/main.jsbundle", "text/javascript"}, {"/r/x.JS", "text/javascript"}, {"/r/index.html", "text/html"},
      {"/r/StatusIcon.png", "image/png"},      {"/r/font.ttf", "font/ttf"},     {"/r/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(resourceContentType(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace nelm::test
