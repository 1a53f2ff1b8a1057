#pragma once
// Reading what the extractor prints: one JSON document, parsed with simdjson's DOM, and the
// typed field readers that every result of the module is built with. A text counts only when it
// is a JSON string, a number only when it is a JSON number (whole or with a fraction, read as a
// double; booleans are no numbers), a flag only when it is a JSON boolean.
// All functions run on the calling thread and never block.

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Framework/Promise.h"

namespace nelm::extractor {

// A parsed document. Elements point into the parser's buffers, so they are valid while the
// document lives.
struct JsonDocument {
  std::unique_ptr<simdjson::dom::parser> parser;
  simdjson::dom::element root;
};

// Parses `bytes` as exactly one JSON document whose top level is an object or a list. Empty
// input, trailing content, a bare text or number at the top level, invalid UTF-8 and numbers
// outside what a double or a 64-bit integer can hold give an error in the domain "JSON".
std::variant<JsonDocument, PlatformError> parseDocument(const std::string& bytes);

std::optional<std::string_view> textField(simdjson::dom::object object, std::string_view key);
std::optional<double> numberField(simdjson::dom::object object, std::string_view key);
std::optional<bool> booleanField(simdjson::dom::object object, std::string_view key);

// The field `key` when it is a list whose every element is an object (an empty list
// included); nothing otherwise.
std::optional<simdjson::dom::array> objectListField(simdjson::dom::object object, std::string_view key);

}  // namespace nelm::extractor
