#include "Native/ExtractorUpdater/ExtractorState.h"

#include <cmath>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/ExtractorUpdater/StrictJson.h"
#include "Platform/Files.h"
#include "Platform/Log.h"

namespace nelm {

std::optional<std::string> ExtractorState::encode() const {
  // Like the platform encoder, refuse what JSON cannot hold (a non-finite time, a text that is
  // not UTF-8) instead of writing something that would not read back.
  if (!std::isfinite(lastCheckEpoch)) return std::nullopt;
  Value toolsObject = Value::object();
  for (const auto& [name, tool] : tools) toolsObject[name] = {{"version", tool.version}, {"sha256", tool.sha256}};
  Value document = {{"tools", std::move(toolsObject)}, {"highestSerial", highestSerial}, {"lastCheckEpoch", lastCheckEpoch}};
  if (blockedVersion) document["blockedVersion"] = *blockedVersion;
  try {
    return document.dump();
  } catch (const Value::type_error&) {
    return std::nullopt;
  }
}

std::optional<ExtractorState> ExtractorState::decode(std::string_view bytes) {
  using namespace strict_json;
  auto parsed = parse(bytes);
  if (!parsed) return std::nullopt;
  try {
    const Value& document = object(*parsed);
    ExtractorState state;
    for (const auto& [name, entry] : object(member(document, "tools")).items()) {
      const Value& tool = object(entry);
      state.tools[name] = ToolState{text(member(tool, "version")), text(member(tool, "sha256"))};
    }
    state.highestSerial = int64(member(document, "highestSerial"));
    state.lastCheckEpoch = number(member(document, "lastCheckEpoch"));
    if (auto blocked = document.find("blockedVersion"); blocked != document.end() && !blocked->is_null()) {
      state.blockedVersion = text(*blocked);
    }
    return state;
  } catch (const DecodeFailure&) {
    return std::nullopt;
  }
}

ExtractorState ExtractorUpdater::loadState() {
  auto bytes = files::readFile(stateURL());
  if (!bytes) return {};
  return ExtractorState::decode(*bytes).value_or(ExtractorState{});
}

void ExtractorUpdater::saveState(const ExtractorState& state) {
  // Failures are dropped: the old file, if any, stays as it was.
  writeState(state);
}

std::optional<std::string> ExtractorUpdater::writeState(const ExtractorState& state) {
  auto bytes = state.encode();
  if (!bytes) return std::nullopt;  // nothing JSON can hold: nothing written, no file at fault
  std::string why;
  if (files::writeAtomically(stateURL(), *bytes, &why)) return std::nullopt;
  return why;
}

void ExtractorUpdater::saveStateOrLog(const ExtractorState& state) {
  // A state that cannot be kept (a folder in the file's place, a read-only data folder) would
  // otherwise make every later check start from nothing without a word.
  if (auto why = writeState(state))
    Log::line("[Nelm] extractor: cannot write " + stateURL() + ": " + *why + " — state not kept");
}

}  // namespace nelm
