#pragma once
// The maker's side of the signed extractor manifest: Ed25519 keys in the text forms the player
// trusts, detached signatures, and tool entries describing a binary. Used by the nelm-manifest
// tool and by tests that play the update host. Every function is pure or reads only the files
// it is given, runs on the caller's thread and reports failure through its result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Value.h"

namespace nelm::maker {

// One Ed25519 key pair as texts: the public key as the standard base64 of its 32 bytes (44
// characters, the form of the NELM_MANIFEST_KEY_* settings) and the private key as the standard
// base64 of its 32-byte seed.
struct KeyPair {
  std::string publicKeyText;
  std::string seedText;
};

// A fresh random key pair.
KeyPair generateKeyPair();
// The pair whose seed `seedText` holds (surrounding whitespace ignored); nothing when it is not
// the base64 of 32 bytes.
std::optional<KeyPair> keyPairFromSeedText(std::string_view seedText);

// Standard base64 with padding, no line breaks.
std::string base64(std::string_view bytes);

// The detached signature body for `manifest` exactly as given: 88 characters of base64, no line
// feed. Nothing when `keys` holds no usable seed.
std::optional<std::string> signatureBody(std::string_view manifest, const KeyPair& keys);

// What a tool entry says besides the binary's own size and digest.
struct ToolDescription {
  std::string name = "yt-dlp";
  std::string version;
  std::string floor;
  std::string arch;
  std::string min_macos = "14.0";
  bool needs_rosetta = false;
  std::string exec = "yt-dlp";
  std::vector<std::string> urls;
};

// The manifest's JSON object for one tool: `description` plus the size and SHA-256 of the file
// at `binaryPath`. Nothing when the file cannot be read.
std::optional<Value> toolEntry(const std::string& binaryPath, const ToolDescription& description);

// A whole manifest document.
Value manifestDocument(std::int64_t schema, std::int64_t serial, const std::string& minApp, bool killSwitch,
                       const std::vector<Value>& tools);

}  // namespace nelm::maker
