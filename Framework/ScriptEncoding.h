#pragma once
// Our own JSON encoder for values bound for the script side (the web view and nelm-host).
//
// - Non-finite numbers are written as the JavaScript values Infinity, -Infinity and NaN.
// - Every text is escaped so it can never leave its literal, even when the output is spliced into
//   script source: quotes, backslashes, control characters, U+2028 and U+2029, and "</" (so no
//   "</script>" appears). Bytes that are not valid UTF-8 (lone surrogates included) become U+FFFD.
// - Maps are written with their keys in the value's own order.
// Pure functions; safe from any thread.

#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace nelm {

std::string encodeForScript(const Value& value);
void appendEncodedString(std::string& out, std::string_view text);
// Writes a double the way JavaScript's JSON would read it back exactly (shortest round-trip form).
void appendEncodedNumber(std::string& out, double number);

}  // namespace nelm
