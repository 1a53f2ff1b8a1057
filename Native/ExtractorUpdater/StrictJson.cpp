/*
 * Typed accessors over parsed JSON that throw DecodeFailure on any mismatch, so a decoder can read
 * a whole document and catch one failure instead of testing each field; parse itself reports
 * malformed bytes as nothing.
 */
#include "Native/ExtractorUpdater/StrictJson.h"

#include <cmath>
#include <limits>

namespace nelm::strict_json {

std::optional<Value> parse(std::string_view bytes) {
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  Value parsed = Value::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

const Value& member(const Value& object, const char* key) {
  auto found = object.find(key);
  // An explicit null counts as missing, so "key": null fails like an absent key.
  if (found == object.end() || found->is_null()) throw DecodeFailure{};
  return *found;
}

const Value& object(const Value& value) {
  if (!value.is_object()) throw DecodeFailure{};
  return value;
}

const Value& array(const Value& value) {
  if (!value.is_array()) throw DecodeFailure{};
  return value;
}

std::string text(const Value& value) {
  if (!value.is_string()) throw DecodeFailure{};
  return value.get<std::string>();
}

bool boolean(const Value& value) {
  if (!value.is_boolean()) throw DecodeFailure{};
  return value.get<bool>();
}

std::int64_t int64(const Value& value) {
  if (value.is_number_unsigned()) {
    auto unsignedValue = value.get<std::uint64_t>();
    // Values above 2^63-1, e.g. 2^63, would turn negative in the cast, so they are refused.
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw DecodeFailure{};
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // 2^63 is exact as a double; every integral double below it and at or above -2^63 fits.
    constexpr double kLimit = 9223372036854775808.0;
    double d = value.get<double>();
    // The negated range test also rejects NaN; e.g. 3.0 gives 3, while 3.5 and 1e19 throw.
    if (!(d >= -kLimit && d < kLimit) || std::trunc(d) != d) throw DecodeFailure{};
    return static_cast<std::int64_t>(d);
  }
  throw DecodeFailure{};
}

double number(const Value& value) {
  if (!value.is_number()) throw DecodeFailure{};
  return value.get<double>();
}

}  // namespace nelm::strict_json
