#pragma once
// What the launch takes from the environment variables NELM_URL and NELM_SIZE, as pure
// functions of the variable's value (null when the variable is not set). Any thread.

#include "Platform/Value.h"

namespace nelm {

struct ContentSize {
  int width = 0;
  int height = 0;
  bool operator==(const ContentSize&) const = default;
};

inline constexpr ContentSize kDefaultContentSize{440, 700};

// NELM_SIZE read with the format "%dx%d": taken only when both numbers are read and both are
// above 0 (text after the second number is ignored); otherwise, and when unset, 440 x 700.
ContentSize contentSizeFromSetting(const char* value);

// The root component's initial properties: {"initialUrl": value} when NELM_URL is set (also
// when empty) and its value is valid UTF-8, otherwise the empty map.
Value initialPropertiesFromSetting(const char* value);

}  // namespace nelm
