/*
 * Turns manifest bytes into an ExtractorManifest. The bytes are parsed with strict_json, and every
 * required key is then read through its object, array, member, text, int64 and boolean helpers. A
 * missing or mistyped value raises DecodeFailure. decode catches that and returns nothing, so one
 * bad tool entry rejects the whole document. The two constructors only move their arguments into
 * the fields.
 */
#include "Native/ExtractorUpdater/ExtractorManifest.h"

#include "Native/ExtractorUpdater/StrictJson.h"

namespace nelm {

namespace {

using namespace strict_json;

// Keeps array order; an empty array gives an empty list, and a non-string element fails the
// document.
std::vector<std::string> texts(const Value& value) {
  std::vector<std::string> result;
  for (const auto& element : array(value)) result.push_back(text(element));
  return result;
}

// Reads the ten keys in the constructor's parameter order; any other key in the tool record is
// never looked at.
ExtractorManifest::Tool decodeTool(const Value& value) {
  const Value& tool = object(value);
  return ExtractorManifest::Tool(text(member(tool, "name")), text(member(tool, "version")),
                                 text(member(tool, "floor")), text(member(tool, "sha256")),
                                 int64(member(tool, "size")), text(member(tool, "arch")),
                                 text(member(tool, "min_macos")), boolean(member(tool, "needs_rosetta")),
                                 text(member(tool, "exec")), texts(member(tool, "urls")));
}

}  // namespace

ExtractorManifest::Tool::Tool(std::string name, std::string version, std::string floor, std::string sha256,
                              std::int64_t size, std::string arch, std::string min_macos, bool needs_rosetta,
                              std::string exec, std::vector<std::string> urls)
    : name_(std::move(name)),
      version_(std::move(version)),
      floor_(std::move(floor)),
      sha256_(std::move(sha256)),
      size_(size),
      arch_(std::move(arch)),
      min_macos_(std::move(min_macos)),
      needs_rosetta_(needs_rosetta),
      exec_(std::move(exec)),
      urls_(std::move(urls)) {}

ExtractorManifest::ExtractorManifest(std::int64_t schema, std::int64_t serial, std::string min_app,
                                     bool kill_switch, std::vector<Tool> tools)
    : schema_(schema),
      serial_(serial),
      min_app_(std::move(min_app)),
      kill_switch_(kill_switch),
      tools_(std::move(tools)) {}

std::optional<ExtractorManifest> ExtractorManifest::decode(std::string_view bytes) {
  auto parsed = parse(bytes);
  // Bytes that do not parse as JSON fail here, before any key is read.
  if (!parsed) return std::nullopt;
  try {
    const Value& manifest = object(*parsed);
    std::vector<Tool> tools;
    // Tools keep their list order; the first entry that fails to decode ends the whole decode.
    for (const auto& entry : array(member(manifest, "tools"))) tools.push_back(decodeTool(entry));
    return ExtractorManifest(int64(member(manifest, "schema")), int64(member(manifest, "serial")),
                             text(member(manifest, "min_app")), boolean(member(manifest, "kill_switch")),
                             std::move(tools));
  } catch (const DecodeFailure&) {
    // Reached for any missing, null or mistyped key at either level.
    return std::nullopt;
  }
}

}  // namespace nelm
