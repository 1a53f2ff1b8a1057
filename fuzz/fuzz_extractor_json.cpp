// The extractor's JSON readers on arbitrary output: the document parser, then every answer the
// module builds from a document, written as the page would receive it. Oracles: every answer has
// its documented shape, and what the encoder writes for it is one JSON text (no non-finite
// number can come from a JSON document) that reads back as the same answer.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Framework/ScriptEncoding.h"
#include "Native/Extractor/ExtractorJson.h"
#include "Native/Extractor/ExtractorResults.h"

namespace {

void checkWritten(const nelm::Value& answer) {
  std::string written = nelm::encodeForScript(answer);
  nelm::Value back = nelm::parseForScript(written);
  if (back.is_discarded() || back != answer) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nelm::extractor;
  auto parsed = parseDocument(std::string(reinterpret_cast<const char*>(data), size));
  auto* document = std::get_if<JsonDocument>(&parsed);
  if (!document) {
    if (std::get<nelm::PlatformError>(parsed).domain != "JSON") std::abort();
    return 0;
  }
  if (auto stream = resolvedStream(document->root)) {
    if (!stream->is_object() || !(*stream)["url"].is_string()) std::abort();
    checkWritten(*stream);
  }
  for (const char* kind : {"video", "channel", "playlist"}) {
    nelm::Value items = kindItems(document->root, kind);
    if (!items.is_array()) std::abort();
    checkWritten(items);
  }
  simdjson::dom::object root;
  if (document->root.get(root) == simdjson::SUCCESS) {
    nelm::Value list = trackList(root);
    checkWritten(list);
  }
  return 0;
}
