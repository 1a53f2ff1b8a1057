/*
 * Checks the script encoding of Values. Strings are escaped so they cannot close their literal or
 * a script element. Non-finite numbers become Infinity, -Infinity and NaN. Text is bounded by
 * kMaxScriptText and nesting by kMaxScriptDepth. On oversize input, appendForScript reports a
 * failure and leaves its output untouched, while encodeForScript throws. parseForScript refuses
 * input that is nested too deep.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Framework/ScriptEncoding.h"

namespace nelm {
namespace {

TEST(ScriptEncoding, StringsCannotLeaveTheirLiteral) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"</script><script>alert(1)</script>", "\"<\\/script><script>alert(1)<\\/script>\""},
      {"a/b", "\"a/b\""},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x7f", "\"\\u001f\\u007f\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
      // A lone surrogate (CESU form), a cut sequence and an overlong "/" become U+FFFD.
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"cut\xE2\x80", "\"cut\\ufffd\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeForScript(Value(c.input)), c.expected) << c.input;
  }
}

TEST(ScriptEncoding, NumbersKeepNonFiniteValuesAndRoundTrip) {
  struct Case {
    double input;
    std::string expected;
  };
  const Case cases[] = {
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {0.1, "0.1"},
      {-12.5, "-12.5"},
      {1e300, "1e+300"},
  };
  // Finite values print in their short form, with 1e300 written as 1e+300.
  for (const auto& c : cases) EXPECT_EQ(encodeForScript(Value(c.input)), c.expected);
  EXPECT_EQ(encodeForScript(Value(42)), "42");
}

TEST(ScriptEncoding, MessagesAreWrittenWholeOrNotAtAll) {
  using P = ScriptPart;
  // Each control character takes six bytes once escaped: this text is far past the bound.
  const Value huge = std::string(kMaxScriptText / 6 + 1, '\x01');
  const Value small = Value{{"t", "a\u2028"}, {"n", 1.5}};
  struct Case {
    const char* what;
    std::vector<const Value*> values;
    std::optional<EncodeFailure> failure;
    std::string out;
  };
  // The expected text shows sorted keys, an escaped U+2028, P::string quoting and escaping, and
  // P::raw copied as is. Past the bound, out stays "<" even when the small value before the huge
  // one could have been written.
  const Case cases[] = {
      {"within the bound", {&small}, std::nullopt, R"(<{"n":1.5,"t":"a\u2028"}|"x\"y">)"},
      {"past the bound", {&huge}, EncodeFailure::tooLarge, "<"},
      {"past the bound beside a small value", {&small, &huge}, EncodeFailure::tooLarge, "<"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "<";
    std::optional<EncodeFailure> failure =
        c.values.size() == 1
            ? appendForScript(out, {P::of(*c.values[0]), P::raw("|"), P::string("x\"y"), P::raw(">")})
            : appendForScript(out, {P::of(*c.values[0]), P::raw("|"), P::of(*c.values[1]), P::raw(">")});
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(out, c.out) << "a failure leaves the text as it was";
  }
  // The same oversize value makes encodeForScript throw instead of returning a failure.
  EXPECT_THROW(encodeForScript(huge), std::length_error);
}

TEST(ScriptEncoding, NestedValues) {
  Value value = {{"items", Value::array({1, "two", nullptr, true})},
                 {"db", -std::numeric_limits<double>::infinity()},
                 {"empty", Value::object()}};
  // Keys are written in sorted order: db, empty, items.
  EXPECT_EQ(encodeForScript(value), "{\"db\":-Infinity,\"empty\":{},\"items\":[1,\"two\",null,true]}");
}

// `depth` arrays, one inside the other.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ScriptEncoding, NestingPastTheBoundIsWrittenAsNull) {
  const std::size_t bound = kMaxScriptDepth;
  const std::string cut = std::string(bound, '[') + "null" + std::string(bound, ']');
  struct Case {
    std::size_t depth;
    std::string expected;
  };
  // At the bound, the arrays are kept whole. One level more and the innermost container is written
  // as null, and the same holds at 100000 levels.
  const Case cases[] = {{bound, nestedArrays(bound)}, {bound + 1, cut}, {100000, cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Value value = Value::parse(nestedArrays(c.depth));
    EXPECT_EQ(encodeForScript(value), c.expected);
  }
  // Maps count as arrays do.
  std::string maps;
  for (int i = 0; i < 100000; ++i) maps += "{\"a\":";
  maps += "1" + std::string(100000, '}');
  std::string mapsCut;
  for (std::size_t i = 0; i < bound; ++i) mapsCut += "{\"a\":";
  mapsCut += "null" + std::string(bound, '}');
  EXPECT_EQ(encodeForScript(Value::parse(maps)), mapsCut);
}

TEST(ScriptEncoding, ParsingRefusesNestingPastTheBound) {
  const std::size_t bound = kMaxScriptDepth;
  struct Case {
    std::string text;
    bool parsed;
  };
  // An object counts as a level: it plus bound-1 arrays is accepted, and it plus bound arrays is
  // refused. A refused text gives a discarded Value.
  const Case cases[] = {
      {nestedArrays(bound), true},
      {nestedArrays(bound + 1), false},
      {nestedArrays(100000), false},
      {"{\"a\":" + nestedArrays(bound - 1) + "}", true},
      {"{\"a\":" + nestedArrays(bound) + "}", false},
      {"[1,2,{\"b\":[]}]", true},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Value value = parseForScript(c.text);
    EXPECT_EQ(!value.is_discarded(), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(value, Value::parse(c.text));
    }
  }
}

}  // namespace
}  // namespace nelm
