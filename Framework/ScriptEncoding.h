#pragma once
// Our own JSON encoder for values bound for the script side (the web view and nelm-host).
//
// - Non-finite numbers are written as the JavaScript values Infinity, -Infinity and NaN.
// - Every text is escaped so it can never leave its literal, even when the output is spliced into
//   script source: quotes, backslashes, control characters, U+2028 and U+2029, and "</" (so no
//   "</script>" appears). Bytes that are not valid UTF-8 (lone surrogates included) become U+FFFD.
// - Maps are written with their keys in the value's own order.
// - Arrays and maps nest at most kMaxScriptDepth deep; anything deeper is written as null, so no
//   value (one read from disk or from a child included) can exhaust the stack while it is
//   written, or in the page that reads it.
// - One value's text is at most kMaxScriptText long and is allocated once, at its exact size
//   (measured first), so that no value, however large, makes the text regrow or the process abort:
//   appendForScript reports a text that is too long, or memory that ran out, instead.
// Pure functions; safe from any thread.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace nelm {

// The deepest nesting of arrays and maps that reaches the script side.
constexpr int kMaxScriptDepth = 512;

// The longest text written for one message to the script side (a settlement, an event): as
// much as a run of the extractor may print.
constexpr std::size_t kMaxScriptText = std::size_t{256} << 20;

// One piece of a message: JSON text copied as it is, a text written as a string literal, or a
// value encoded. Holds references: the piece lives only as long as what it names.
struct ScriptPart {
  enum class Kind { raw, text, value };
  Kind kind = Kind::raw;
  std::string_view text;
  const Value* value = nullptr;

  static ScriptPart raw(std::string_view json) { return {Kind::raw, json, nullptr}; }
  static ScriptPart string(std::string_view text) { return {Kind::text, text, nullptr}; }
  static ScriptPart of(const Value& value) { return {Kind::value, {}, &value}; }
};

enum class EncodeFailure { tooLarge, outOfMemory };
// What a rejection that replaces an answer that could not be written says.
std::string encodeFailureMessage(EncodeFailure failure);
// The rejection code of an answer that could not be written.
inline constexpr std::string_view kEncodeFailedCode = "encode_failed";

// Appends the parts, in order, to `out`: measured first, then written into one allocation of
// exactly their size. Leaves `out` as it was and says why when the text would be longer than
// kMaxScriptText or memory runs out. Never throws.
// With `tagged` given, values are written as strict JSON instead (see encodeAsJson) and *tagged
// is set when a non-finite number was written as its tag.
std::optional<EncodeFailure> appendForScript(std::string& out, std::initializer_list<ScriptPart> parts,
                                             bool* tagged = nullptr) noexcept;

// The text of `value` (for the runtime's own small values); throws std::length_error when
// appendForScript fails.
std::string encodeForScript(const Value& value);

// The same text as strict JSON, for a page that reads it with JSON.parse: a non-finite number is
// written as one of the JSON texts kTaggedNaN, kTaggedInfinity, kTaggedMinusInfinity, and
// `wroteNonFinite` (when given) is set when one was. Each tag starts with a lone surrogate
// (\udbff), which no text of the output can hold (see above), so a reader that turns exactly these
// texts back into numbers gets every value exactly as it was. Throws std::length_error as
// encodeForScript does.
std::string encodeAsJson(const Value& value, bool* wroteNonFinite = nullptr);
inline constexpr const char* kTaggedNaN = "\"\\udbffNaN\"";
inline constexpr const char* kTaggedInfinity = "\"\\udbffInfinity\"";
inline constexpr const char* kTaggedMinusInfinity = "\"\\udbff-Infinity\"";
// Parses `bytes` (JSON read from disk or from a child) into a value; a discarded value when they
// are no JSON or nest deeper than kMaxScriptDepth (such a text counts as damaged).
Value parseForScript(std::string_view bytes);
void appendEncodedString(std::string& out, std::string_view text);
// Writes a double the way JavaScript's JSON would read it back exactly (shortest round-trip form).
void appendEncodedNumber(std::string& out, double number);

}  // namespace nelm
