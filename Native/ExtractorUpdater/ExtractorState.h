#pragma once
// The updater's persistent record, kept in extractor-state.json in appDataDir. Reached as
// ExtractorUpdater::ExtractorState; loaded and saved by ExtractorUpdater::loadState / saveState.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nelm {

struct ExtractorState {
  // One tool that a fully successful check installed or confirmed.
  struct ToolState {
    std::string version;  // as the manifest named it
    std::string sha256;   // the manifest's digest of the installed file, 64 lower-case hex digits

    bool operator==(const ToolState&) const = default;
  };

  std::map<std::string, ToolState> tools;
  std::int64_t highestSerial = 0;         // highest manifest serial accepted
  double lastCheckEpoch = 0;              // seconds since 1970 of the last fully successful check
  std::optional<std::string> blockedVersion;  // a version the installer refuses

  bool operator==(const ExtractorState&) const = default;

  // The file form: compact JSON, "blockedVersion" only when there is one. Nothing when the record
  // cannot be written as JSON (a non-finite lastCheckEpoch, a text that is not UTF-8). Pure.
  std::optional<std::string> encode() const;
  // Reads the file form. Nothing when the bytes are not a JSON object with "tools" (members with
  // string "version" and "sha256"), integral "highestSerial" and numeric "lastCheckEpoch";
  // "blockedVersion" may be absent, null or a string. Other members are ignored. Pure; any thread.
  static std::optional<ExtractorState> decode(std::string_view bytes);
};

}  // namespace nelm
