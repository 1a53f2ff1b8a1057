#pragma once
// Typed reading of the updater's small JSON documents (the manifest and the state file): a member
// is present with exactly the asked JSON type, or the whole document fails. Internal to the updater.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace nelm::strict_json {

// Thrown by the readers below; each document's decoder catches it and yields nothing.
struct DecodeFailure {};

// The document parsed (UTF-8, no comments), or nothing when it is not valid JSON.
std::optional<Value> parse(std::string_view bytes);

// The member `key` of `object`, or DecodeFailure when it is missing or null.
const Value& member(const Value& object, const char* key);
// `value` when it is an object, else DecodeFailure.
const Value& object(const Value& value);
// `value` when it is an array, else DecodeFailure.
const Value& array(const Value& value);
std::string text(const Value& value);
bool boolean(const Value& value);
// A JSON number with an integral value within the signed 64-bit range (written 12, 12.0 or 1.2e1);
// a fraction, a larger number or any other type fails.
std::int64_t int64(const Value& value);
// Any JSON number.
double number(const Value& value);

}  // namespace nelm::strict_json
