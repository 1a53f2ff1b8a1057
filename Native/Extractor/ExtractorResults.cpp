/*
 * Builds the module's result values from a parsed extractor document. Fields come from the JSON
 * readers, and a missing or mistyped field gets a fallback here: null, empty text, zero, false, or
 * a value derived from another field. `trackList` passes each entry to `item` with the list's
 * root, so an entry without its own uploader or channel takes the list's. `kindItems` drops
 * entries whose address has the wrong shape for the kind asked for.
 */
#include "Native/Extractor/ExtractorResults.h"

#include <initializer_list>
#include <string>

#include "Native/Extractor/ExtractorArguments.h"
#include "Native/Extractor/ExtractorJson.h"

namespace nelm::extractor {

namespace {

using simdjson::dom::object;

Value textOrNull(object source, std::string_view key) {
  auto text = textField(source, key);
  return text ? Value(std::string(*text)) : Value();
}

// The first text among (object, key) pairs; the chain stops at the first text, empty or not.
std::string firstText(std::initializer_list<std::pair<object, std::string_view>> candidates) {
  for (const auto& [source, key] : candidates) {
    // An empty text still ends the chain: an uploader of "" hides a non-empty channel.
    if (auto text = textField(source, key)) return std::string(*text);
  }
  return {};
}

bool isChannelShaped(std::string_view address) {
  // These are plain substring tests anywhere in the address, so a marker inside a query string
  // also counts.
  for (std::string_view marker : {"/channel/", "/@", "/user/", "/c/"}) {
    if (address.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool isListShaped(std::string_view address) { return address.find("list=") != std::string_view::npos; }

// The last thumbnail's "url" when "thumbnails" is a non-empty list of objects; "https:" goes
// in front of an address that begins with "//". Earlier thumbnails are never consulted.
std::string thumbnailAddress(object entry) {
  auto thumbnails = objectListField(entry, "thumbnails");
  if (!thumbnails || thumbnails->size() == 0) return {};
  simdjson::dom::object last;
  if (thumbnails->at(thumbnails->size() - 1).get_object().get(last) != simdjson::SUCCESS) return {};
  auto address = textField(last, "url");
  if (!address) return {};
  if (address->starts_with("//")) return "https:" + std::string(*address);
  return std::string(*address);
}

}  // namespace

std::optional<Value> resolvedStream(simdjson::dom::element root) {
  object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) return std::nullopt;
  auto url = textField(top, "url");
  if (!url) return std::nullopt;
  auto duration = numberField(top, "duration");
  return Value{
      {"url", std::string(*url)},
      {"title", textOrNull(top, "title")},
      {"duration", duration ? Value(*duration) : Value()},
      {"author", firstText({{top, "uploader"}, {top, "channel"}})},
  };
}

std::optional<Value> item(object entry, object listRoot) {
  auto id = textField(entry, "id");
  if (!id) return std::nullopt;
  auto title = textField(entry, "title");
  auto url = textField(entry, "url");
  return Value{
      {"id", std::string(*id)},
      {"title", std::string(title ? *title : *id)},
      {"url", url ? std::string(*url) : watchPageAddress(*id)},
      {"duration", numberField(entry, "duration").value_or(0.0)},
      {"author", firstText({{entry, "uploader"}, {entry, "channel"}, {listRoot, "uploader"}, {listRoot, "channel"}})},
  };
}

Value trackList(object root) {
  Value items = Value::array();
  // When "entries" is present but is not a list of objects, control falls to the else branch and
  // the root itself is tried as the one item.
  if (auto entries = objectListField(root, "entries")) {
    for (simdjson::dom::element element : *entries) {
      // value_unsafe relies on objectListField returning the list only when every element is an
      // object. Entries without a text id are left out.
      if (auto converted = item(element.get_object().value_unsafe(), root)) items.push_back(std::move(*converted));
    }
  } else if (auto converted = item(root, root)) {
    items.push_back(std::move(*converted));
  }
  return Value{{"title", std::string(textField(root, "title").value_or(""))}, {"items", std::move(items)}};
}

Value kindItems(simdjson::dom::element root, std::string_view kind) {
  Value items = Value::array();
  object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) return items;
  auto entries = objectListField(top, "entries");
  if (!entries) return items;
  bool wantsChannels = kind == "channel";
  for (simdjson::dom::element element : *entries) {
    object entry = element.get_object().value_unsafe();
    std::string address(textField(entry, "url").value_or(""));
    auto id = textField(entry, "id");
    // Kinds other than "channel" and "playlist" keep every entry, with no shape test.
    if (wantsChannels && !isChannelShaped(address)) continue;
    if (kind == "playlist" && !isListShaped(address)) continue;
    Value kindItem{
        {"kind", std::string(kind)},
        {"id", id ? std::string(*id) : address},
        {"title", std::string(textField(entry, "title").value_or(""))},
        {"url", address},
        {"thumb", thumbnailAddress(entry)},
    };
    // Channels carry a follower count and a verified flag; every other kind carries an entry count
    // instead, which is zero when absent.
    if (wantsChannels) {
      kindItem["subs"] = numberField(entry, "channel_follower_count").value_or(0.0);
      kindItem["verified"] = booleanField(entry, "channel_is_verified").value_or(false);
    } else {
      kindItem["count"] = numberField(entry, "playlist_count").value_or(0.0);
    }
    items.push_back(std::move(kindItem));
  }
  return items;
}

}  // namespace nelm::extractor
