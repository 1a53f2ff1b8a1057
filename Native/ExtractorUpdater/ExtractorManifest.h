#pragma once
// The maker's signed extractor manifest: what the update check acts on once its signature has
// verified (ManifestTrust.h). The system only reads manifests; tools/ writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelm {

class ExtractorManifest {
 public:
  // One tool entry. Field names follow the manifest's JSON keys.
  class Tool {
   public:
    Tool(std::string name, std::string version, std::string floor, std::string sha256, std::int64_t size,
         std::string arch, std::string min_macos, bool needs_rosetta, std::string exec,
         std::vector<std::string> urls);

    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::string& floor() const { return floor_; }
    // SHA-256 of the download: 64 lower-case hexadecimal digits.
    const std::string& sha256() const { return sha256_; }
    // Exact size of the download in bytes.
    std::int64_t size() const { return size_; }
    const std::string& arch() const { return arch_; }
    const std::string& min_macos() const { return min_macos_; }
    bool needs_rosetta() const { return needs_rosetta_; }
    // File name under which the tool is installed in bin.
    const std::string& exec() const { return exec_; }
    // Download addresses, tried in this order; may be empty.
    const std::vector<std::string>& urls() const { return urls_; }

    bool operator==(const Tool&) const = default;

   private:
    std::string name_;
    std::string version_;
    std::string floor_;
    std::string sha256_;
    std::int64_t size_;
    std::string arch_;
    std::string min_macos_;
    bool needs_rosetta_;
    std::string exec_;
    std::vector<std::string> urls_;
  };

  ExtractorManifest(std::int64_t schema, std::int64_t serial, std::string min_app, bool kill_switch,
                    std::vector<Tool> tools);

  // Decodes a manifest document. Every key of both records is required at its level with its
  // exact JSON type (integer, string, boolean, array); a missing, null or mistyped key fails the
  // whole document, keys the records do not name are ignored. Nothing for anything else (not
  // JSON, not an object, an integer out of the signed 64-bit range). Pure; any thread.
  static std::optional<ExtractorManifest> decode(std::string_view bytes);

  std::int64_t schema() const { return schema_; }
  std::int64_t serial() const { return serial_; }
  const std::string& min_app() const { return min_app_; }
  // True: the update check stops and installs nothing.
  bool kill_switch() const { return kill_switch_; }
  // The tools to install, in list order; may be empty.
  const std::vector<Tool>& tools() const { return tools_; }

  bool operator==(const ExtractorManifest&) const = default;

 private:
  std::int64_t schema_;
  std::int64_t serial_;
  std::string min_app_;
  bool kill_switch_;
  std::vector<Tool> tools_;
};

}  // namespace nelm
