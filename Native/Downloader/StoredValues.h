#pragma once
// Named text values for the script side: one file per key in the data folder.

#include <optional>
#include <string>

namespace nelm {

// The file of `key` in `folder`: the key with every "/" replaced by "_", then ".json". No key
// leads outside `folder`. Nothing for the key "extractor-state", whose name is the updater's
// state file: that key is never stored. Pure.
std::optional<std::string> storedValuePath(const std::string& folder, const std::string& key);

}  // namespace nelm
