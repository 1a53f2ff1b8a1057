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
// Pure functions; safe from any thread.

#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace nelm {

// The deepest nesting of arrays and maps that reaches the script side.
constexpr int kMaxScriptDepth = 512;

std::string encodeForScript(const Value& value);
// The same text as strict JSON, for a page that reads it with JSON.parse: a non-finite number is
// written as one of the JSON texts kTaggedNaN, kTaggedInfinity, kTaggedMinusInfinity, and
// `wroteNonFinite` (when given) is set when one was. Each tag starts with a lone surrogate
// (\udbff), which no text of the output can hold (see above), so a reader that turns exactly these
// texts back into numbers gets every value exactly as it was.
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
