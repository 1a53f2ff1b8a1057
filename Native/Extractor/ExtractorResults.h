#pragma once
// The module's answers built from the extractor's JSON: `ResolvedStream`, `TrackItem`,
// `TrackList` and `KindItem`. Pure functions over a parsed document; any thread; never block.

#include <simdjson.h>

#include <optional>
#include <string_view>

#include "Platform/Value.h"

namespace nelm::extractor {

// The `ResolvedStream` of a single-video document: "url", "title" (null when not text),
// "duration" (null when not a number) and "author" ("uploader", else "channel", else empty).
// Nothing when the top level is no object holding "url" as text.
std::optional<Value> resolvedStream(simdjson::dom::element root);

// One `TrackItem` from `entry`, with `listRoot` for the author fallback; nothing when the
// entry has no text "id".
std::optional<Value> item(simdjson::dom::object entry, simdjson::dom::object listRoot);

// The `TrackList` of a flat-list document whose top level is an object: its "entries" when they
// are a list of objects, otherwise the root itself as the one candidate item.
Value trackList(simdjson::dom::object root);

// The `KindItem` list of a typed search: entries of a document whose top level is an object,
// filtered by the shape of their address for "channel" and "playlist". Empty for anything else.
Value kindItems(simdjson::dom::element root, std::string_view kind);

}  // namespace nelm::extractor
