#pragma once
// Which manifests the updater trusts: a detached Ed25519 signature (standard base64, 88
// characters) that one of the two built-in public keys validates over the manifest's exact bytes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelm {

class ManifestTrust {
 public:
  ManifestTrust() = delete;

  // A raw Ed25519 public key.
  using PublicKey = std::array<unsigned char, 32>;
  using Keys = std::vector<PublicKey>;

  // The trusted keys, made once on first use from the two built-in texts (the deployment
  // settings NELM_MANIFEST_KEY_1 and _2), in that order; a text that is not the strict base64 of
  // 32 bytes is left out silently, so the list holds 0, 1 or 2 keys. Any thread; the first call
  // does the work under a once-only guard, later calls only read.
  static const Keys& pubs();

  // True when `signatureBody` is the strict base64 of a 64-byte signature that a key of
  // `pubs()` accepts for `manifest` exactly as given. Pure apart from reading pubs(); any thread.
  static bool verify(std::string_view manifest, std::string_view signatureBody);

  // The same rule against an explicit key list (the update host's own keys in tests, or keys a
  // caller holds). Pure; any thread.
  static bool verify(std::string_view manifest, std::string_view signatureBody, const Keys& keys);

  // The key list made from `texts` as pubs() makes it from the built-in texts. Pure.
  static Keys keysFromTexts(const std::vector<std::string>& texts);

  // Strict base64: only the standard alphabet, then at most two "=", length a multiple of four,
  // nothing else anywhere (no line feed, blank, or URL-safe "-" "_"), and non-empty. Nothing
  // when the text breaks any of these rules. Pure.
  static std::optional<std::string> decodeStrictBase64(std::string_view text);
};

}  // namespace nelm
