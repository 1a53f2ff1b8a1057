/*
 * Turns the extractor's output into a parsed document that owns its parser, and reads single
 * fields out of its objects. Each reader first looks the key up through one shared lookup, which
 * gives nothing for a missing key. It then checks the value's JSON type, so a field of the wrong
 * type reads as absent rather than as an error.
 */
#include "Native/Extractor/ExtractorJson.h"

namespace nelm::extractor {

namespace {

PlatformError jsonError(simdjson::error_code code, std::string description) {
  return PlatformError{"JSON", static_cast<int>(code), std::move(description)};
}

std::optional<simdjson::dom::element> field(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

}  // namespace

std::variant<JsonDocument, PlatformError> parseDocument(const std::string& bytes) {
  JsonDocument document;
  // The parser is held on the heap so that moving the document into the returned variant keeps the
  // buffers the root points into at the same address.
  document.parser = std::make_unique<simdjson::dom::parser>();
  auto error = document.parser->parse(bytes).get(document.root);
  if (error != simdjson::SUCCESS) return jsonError(error, simdjson::error_message(error));
  if (!document.root.is_object() && !document.root.is_array()) {
    return jsonError(simdjson::TAPE_ERROR, "The top level of the JSON document is neither an object nor a list.");
  }
  return document;
}

std::optional<std::string_view> textField(simdjson::dom::object object, std::string_view key) {
  auto value = field(object, key);
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

std::optional<double> numberField(simdjson::dom::object object, std::string_view key) {
  auto value = field(object, key);
  double number = 0;
  if (!value || !value->is_number() || value->get_double().get(number) != simdjson::SUCCESS) return std::nullopt;
  return number;
}

std::optional<bool> booleanField(simdjson::dom::object object, std::string_view key) {
  auto value = field(object, key);
  bool flag = false;
  if (!value || value->get_bool().get(flag) != simdjson::SUCCESS) return std::nullopt;
  return flag;
}

std::optional<simdjson::dom::array> objectListField(simdjson::dom::object object, std::string_view key) {
  auto value = field(object, key);
  simdjson::dom::array list;
  if (!value || value->get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
  // A single element that is not an object rejects the whole list, so callers may read every
  // element as an object without checking it again.
  for (simdjson::dom::element element : list) {
    if (!element.is_object()) return std::nullopt;
  }
  return list;
}

}  // namespace nelm::extractor
