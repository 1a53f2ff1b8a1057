#pragma once
// The value type of everything that crosses between native modules and the script side:
// null, boolean, number (double; non-finite allowed), text, list, map with text keys.

#include <nlohmann/json.hpp>

namespace nelm {

using Value = nlohmann::json;

}  // namespace nelm
