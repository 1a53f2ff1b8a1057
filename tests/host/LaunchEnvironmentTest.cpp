/*
 * Tests the launch-setting parsers, the lookup of the resources folder and the registration of
 * bundled fonts. A content size must look like "WxH" with both parts positive; any other text
 * falls back to 440x700. A null URL setting gives an empty object, and any other valid UTF-8 text
 * becomes "initialUrl". Font registration is checked against what fontconfig lists as application
 * fonts.
 */
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <string>

#include "Platform/AppResources.h"
#include "Platform/Files.h"
#include "Platform/LaunchEnvironment.h"
#include "Platform/ProcessFonts.h"
#include "tests/support/TestSupport.h"

namespace nelm {
namespace {

// "800x600px" and " 320x480" parse, so trailing text after the height and a leading space are
// accepted; "800X600", a zero part, a negative width, a missing part or empty text all give
// 440x700.
TEST(LaunchEnvironmentTest, ReadsTheContentSize) {
  struct Case {
    const char* value;
    ContentSize expected;
  };
  const Case cases[] = {
      {"800x600", {800, 600}},  {"800x600px", {800, 600}}, {"800", {440, 700}},  {"0x600", {440, 700}},
      {"-800x600", {440, 700}}, {"800X600", {440, 700}},   {"800x0", {440, 700}}, {"", {440, 700}},
      {"x600", {440, 700}},     {" 320x480", {320, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(contentSizeFromSetting(c.value), c.expected);
  }
  EXPECT_EQ(contentSizeFromSetting(nullptr), kDefaultContentSize);
}

TEST(LaunchEnvironmentTest, BuildsTheInitialProperties) {
  EXPECT_EQ(initialPropertiesFromSetting(nullptr), Value::object());
  // An empty string still produces the key, with an empty value; only null leaves the object
  // empty.
  EXPECT_EQ(initialPropertiesFromSetting(""), (Value{{"initialUrl", ""}}));
  EXPECT_EQ(initialPropertiesFromSetting("nelm://watch?v=abc"), (Value{{"initialUrl", "nelm://watch?v=abc"}}));
  EXPECT_EQ(initialPropertiesFromSetting("caf\xc3\xa9"), (Value{{"initialUrl", "caf\xc3\xa9"}}));
  // Text that is not valid UTF-8 gives no initialUrl at all.
  EXPECT_EQ(initialPropertiesFromSetting("bad\xff"), Value::object());
}

// The path under share is returned unnormalized (bin/..); once bin/resources exists, it is
// preferred.
TEST(AppResourcesTest, FindsTheFolderBesideOrBelowShare) {
  test::TempDir dir;
  ASSERT_TRUE(files::createDirectories(dir / "bin"));
  ASSERT_TRUE(files::createDirectories(dir / "share/nelm/resources"));
  EXPECT_EQ(resourcesDirForExecutable(dir / "bin/nelm"), dir / "bin/../share/nelm/resources");
  ASSERT_TRUE(files::createDirectories(dir / "bin/resources"));
  EXPECT_EQ(resourcesDirForExecutable(dir / "bin/nelm"), dir / "bin/resources");
}

// Searches only the application set, that is, the fonts the process itself added, and compares
// each font's FC_FILE with the path.
bool fontconfigKnowsFile(const std::string& path) {
  FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
  // The set can be null when no application font has been registered.
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
        path == reinterpret_cast<const char*>(file)) {
      return true;
    }
  }
  return false;
}

// Only regular .ttf files at the top level count, sorted by name. The text file, the nested font
// and the folder named .ttf are skipped, so found is 2; the broken file is refused, so registered
// is 1.
TEST(ProcessFontsTest, RegistersTopLevelTtfFilesAndCountsRefusals) {
  test::TempDir dir;
  std::string shipped = std::string(NELM_TEST_SOURCE_DIR) + "/resources/DejaVuSansMono.ttf";
  ASSERT_TRUE(files::copyFile(shipped, dir / "b-good.ttf"));
  ASSERT_TRUE(files::writeInPlace(dir / "a-broken.ttf", "not a font"));
  ASSERT_TRUE(files::writeInPlace(dir / "readme.txt", "text"));
  ASSERT_TRUE(files::createDirectories(dir / "sub"));
  ASSERT_TRUE(files::copyFile(shipped, dir / "sub/nested.ttf"));
  ASSERT_TRUE(files::createDirectories(dir / "folder.ttf"));

  EXPECT_EQ(bundledFontFiles(dir.path()), (std::vector<std::string>{dir / "a-broken.ttf", dir / "b-good.ttf"}));
  auto result = registerProcessFonts(dir.path());
  EXPECT_EQ(result.registered, 1u);
  EXPECT_EQ(result.found, 2u);
  EXPECT_TRUE(fontconfigKnowsFile(dir / "b-good.ttf"));
  EXPECT_FALSE(fontconfigKnowsFile(dir / "sub/nested.ttf"));
}

TEST(ProcessFontsTest, AnEmptyFolderRegistersNothing) {
  test::TempDir dir;
  auto result = registerProcessFonts(dir.path());
  EXPECT_EQ(result.registered, 0u);
  EXPECT_EQ(result.found, 0u);
}

}  // namespace
}  // namespace nelm
