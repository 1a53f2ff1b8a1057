/*
 * Checks ExtractorManifest::decode, which turns manifest JSON text into a manifest with its list
 * of tools or gives nothing. Each test starts from validManifest(), a complete document with one
 * tool, changes one thing and dumps it back to text, so a refusal points to that one change.
 * Decoding is all or nothing: a missing, null or mistyped key, or one bad tool, refuses the whole
 * document, while unknown keys are skipped.
 */
#include <gtest/gtest.h>

#include "Platform/Value.h"
#include "Native/ExtractorUpdater/ExtractorManifest.h"

namespace nelm::test {
namespace {

// Every key a tool entry needs, each with its expected JSON type; size is a whole number and urls
// a list of strings.
Value validTool() {
  return Value{{"name", "yt-dlp"},
               {"version", "2026.06.01"},
               {"floor", "2026.01.01"},
               {"sha256", std::string(64, 'a')},
               {"size", 3400000},
               {"arch", "arm64"},
               {"min_macos", "14.0"},
               {"needs_rosetta", false},
               {"exec", "yt-dlp"},
               {"urls", {"https://a.example/yt-dlp", "https://b.example/yt-dlp"}}};
}

Value validManifest() {
  return Value{{"schema", 1}, {"serial", 1765700000}, {"min_app", "1.0"}, {"kill_switch", false},
               {"tools", {validTool()}}};
}

// Goes through text, so what is checked is the parser on the dumped JSON, not the Value itself.
std::optional<ExtractorManifest> decode(const Value& document) { return ExtractorManifest::decode(document.dump()); }

TEST(ExtractorManifestDecode, ReadsEveryField) {
  ExtractorManifest expected(1, 1765700000, "1.0", false,
                             {ExtractorManifest::Tool("yt-dlp", "2026.06.01", "2026.01.01", std::string(64, 'a'),
                                                      3400000, "arm64", "14.0", false, "yt-dlp",
                                                      {"https://a.example/yt-dlp", "https://b.example/yt-dlp"})});
  EXPECT_EQ(decode(validManifest()), expected);
}

// Every key is required with its own JSON type: missing, null or another type fails the whole
// document, at the top level and in a tool entry alike.
TEST(ExtractorManifestDecode, EveryKeyIsRequiredWithItsType) {
  struct Case {
    const char* key;
    Value otherType;
  };
  // kill_switch appears twice so that both a text and a number are refused in its place; the tools
  // object shows that a map is not taken for the list.
  const Case topLevel[] = {{"schema", "1"},          {"serial", "1765700000"}, {"min_app", 1},
                           {"kill_switch", "false"}, {"kill_switch", 0},       {"tools", Value::object()}};
  // The two size cases separate a text from a number with a fraction, and the second urls case
  // keeps the list but puts a number in it.
  const Case toolLevel[] = {{"name", 1},       {"version", 2026.06},        {"floor", false},
                            {"sha256", Value::array()}, {"size", "3400000"}, {"size", 3400000.5},
                            {"arch", 64},      {"min_macos", 14.0},         {"needs_rosetta", "false"},
                            {"exec", Value::object()},  {"urls", "https://a.example"}, {"urls", {1}}};
  auto expectRefused = [](const Value& document, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(decode(document), std::nullopt);
  };
  for (const auto& c : topLevel) {
    Value missing = validManifest();
    missing.erase(c.key);
    expectRefused(missing, std::string("without ") + c.key);
    Value null = validManifest();
    null[c.key] = nullptr;
    expectRefused(null, std::string("null ") + c.key);
    Value mistyped = validManifest();
    mistyped[c.key] = c.otherType;
    expectRefused(mistyped, std::string(c.key) + " as " + c.otherType.dump());
  }
  for (const auto& c : toolLevel) {
    Value missing = validManifest();
    // Changes only the first tool, leaving every top-level key valid.
    missing["tools"][0].erase(c.key);
    expectRefused(missing, std::string("tool without ") + c.key);
    Value null = validManifest();
    null["tools"][0][c.key] = nullptr;
    expectRefused(null, std::string("tool with null ") + c.key);
    Value mistyped = validManifest();
    mistyped["tools"][0][c.key] = c.otherType;
    expectRefused(mistyped, std::string("tool ") + c.key + " as " + c.otherType.dump());
  }
}

TEST(ExtractorManifestDecode, KeysMatchExactly) {
  Value otherCase = validManifest();
  // Moves the serial to "Serial" with the same value; a case-insensitive lookup would accept it.
  otherCase["Serial"] = otherCase["serial"];
  otherCase.erase("serial");
  EXPECT_EQ(decode(otherCase), std::nullopt);

  Value camelCase = validManifest();
  camelCase["tools"][0]["minMacos"] = "14.0";
  camelCase["tools"][0].erase("min_macos");
  EXPECT_EQ(decode(camelCase), std::nullopt);
}

TEST(ExtractorManifestDecode, IgnoresExtraKeysAndTakesEmptyLists) {
  Value extra = validManifest();
  extra["channel"] = "stable";
  extra["tools"][0]["notes"] = {{"nested", true}};
  // Extra keys at either level decode to the same manifest as the plain document.
  EXPECT_EQ(decode(extra), decode(validManifest()));

  Value noTools = validManifest();
  noTools["tools"] = Value::array();
  auto decoded = decode(noTools);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->tools().empty());

  Value noUrls = validManifest();
  noUrls["tools"][0]["urls"] = Value::array();
  decoded = decode(noUrls);
  ASSERT_TRUE(decoded);
  // An empty urls list is accepted; decode does not require a tool to have a download address.
  EXPECT_TRUE(decoded->tools().at(0).urls().empty());
}

TEST(ExtractorManifestDecode, OneBadToolFailsTheWholeManifest) {
  Value twoTools = validManifest();
  Value second = validTool();
  second.erase("exec");
  // The second tool lacks only exec; the valid first tool does not rescue the document.
  twoTools["tools"].push_back(second);
  EXPECT_EQ(decode(twoTools), std::nullopt);

  Value notAnObject = validManifest();
  // An entry that is text rather than an object refuses the manifest as well.
  notAnObject["tools"].push_back("yt-dlp");
  EXPECT_EQ(decode(notAnObject), std::nullopt);
}

TEST(ExtractorManifestDecode, IntegersAreWholeNumbersInTheSigned64BitRange) {
  struct Case {
    const char* serialText;
    std::optional<std::int64_t> serial;
  };
  // A number counts as an integer when its value is whole and fits in int64_t, whatever its
  // spelling: 12.0 and 1.2e1 both give 12, while 9223372036854775808, one past INT64_MAX, and
  // 1e300 are refused.
  const Case cases[] = {
      {"0", 0},
      {"-5", -5},
      {"12.0", 12},
      {"1.2e1", 12},
      {"12.5", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"1e300", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serialText);
    std::string text = validManifest().dump();
    // Relies on the dump writing the key and value with no space after the colon, so the marker is
    // found verbatim.
    std::string marker = "\"serial\":1765700000";
    text.replace(text.find(marker), marker.size(), std::string("\"serial\":") + c.serialText);
    auto decoded = ExtractorManifest::decode(text);
    if (c.serial) {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->serial(), *c.serial);
    } else {
      EXPECT_EQ(decoded, std::nullopt);
    }
  }
}

TEST(ExtractorManifestDecode, RefusesWhatIsNotAManifestObject) {
  std::string whole = validManifest().dump();
  std::string notUtf8 = whole;
  // Replaces the quoted min_app value "1.0", five characters with its quotes, by a quoted single
  // 0xFF byte, which is not valid UTF-8.
  notUtf8.replace(notUtf8.find("\"1.0\""), 5, "\"\xff\"");
  for (const std::string& text : {std::string(), std::string("[]"), std::string("null"), std::string("\"x\""),
                                  whole.substr(0, whole.size() / 2), whole + " // signed", notUtf8}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ExtractorManifest::decode(text), std::nullopt);
  }
  // Trailing whitespace after the object is accepted, unlike the trailing comment above.
  EXPECT_TRUE(ExtractorManifest::decode(whole + "\n"));
}

}  // namespace
}  // namespace nelm::test
