// Manifest decoding and signature checking on arbitrary bytes. Input: the signature body, a NUL,
// then the manifest (without a NUL the whole input serves as both). Oracles: strict base64 that
// decodes must encode back to exactly the same text, and a signature from a key that is not
// trusted never verifies.

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Native/ExtractorUpdater/ExtractorManifest.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"

using nelm::ExtractorManifest;
using nelm::ManifestTrust;

namespace {

ManifestTrust::Keys trustedKeys() {
  // Fixed keys: the fuzzer needs the same behaviour on every run.
  ManifestTrust::Keys keys(2);
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  for (std::size_t i = 0; i < keys.size(); ++i) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned char& b : seed) b = static_cast<unsigned char>(0x40 + i);
    crypto_sign_seed_keypair(keys[i].data(), secret, seed);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  static const ManifestTrust::Keys keys = trustedKeys();
  if (!ready) std::abort();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view body = input;
  std::string_view manifest = input;
  if (auto nul = input.find('\0'); nul != std::string_view::npos) {
    body = input.substr(0, nul);
    manifest = input.substr(nul + 1);
  }

  if (auto decoded = ManifestTrust::decodeStrictBase64(body)) {
    std::string again(sodium_base64_ENCODED_LEN(decoded->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(decoded->data()),
                      decoded->size(), sodium_base64_VARIANT_ORIGINAL);
    again.pop_back();
    if (again != body) std::abort();
  }
  ManifestTrust::verify(manifest, body, keys);
  if (ManifestTrust::verify(manifest, body, ManifestTrust::Keys{})) std::abort();
  ManifestTrust::keysFromTexts({std::string(body)});

  if (auto decoded = ExtractorManifest::decode(manifest)) {
    // Touch every field so a decoder that left one unset shows up under the sanitizers.
    std::size_t total = decoded->min_app().size();
    for (const auto& tool : decoded->tools()) {
      total += tool.name().size() + tool.urls().size() + static_cast<std::size_t>(tool.needs_rosetta());
    }
    if (total == SIZE_MAX) std::abort();
  }
  return 0;
}
