#include "Native/ExtractorUpdater/ManifestTrust.h"

#include <sodium.h>

#include <algorithm>

#include "BuildConfig.h"

namespace nelm {

namespace {

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> ManifestTrust::decodeStrictBase64(std::string_view text) {
  // libsodium's original variant checks padding and trailing bits only when it is given no end
  // pointer; it also takes the empty text, which carries nothing here, and (1.0.18) takes every
  // byte from 0x80 up as a base64 character. So the alphabet is checked here first.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  if (text.empty() || text.size() % 4 != 0 || text.find_first_not_of(kAlphabet) != std::string_view::npos ||
      !sodiumReady()) {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        /*ignore=*/nullptr, &length, /*b64_end=*/nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

ManifestTrust::Keys ManifestTrust::keysFromTexts(const std::vector<std::string>& texts) {
  Keys keys;
  for (const auto& text : texts) {
    auto bytes = decodeStrictBase64(text);
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) continue;
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

const ManifestTrust::Keys& ManifestTrust::pubs() {
  static const Keys keys = keysFromTexts({build::kManifestKey1, build::kManifestKey2});
  return keys;
}

bool ManifestTrust::verify(std::string_view manifest, std::string_view signatureBody) {
  return verify(manifest, signatureBody, pubs());
}

bool ManifestTrust::verify(std::string_view manifest, std::string_view signatureBody, const Keys& keys) {
  auto signature = decodeStrictBase64(signatureBody);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  return std::any_of(keys.begin(), keys.end(), [&](const PublicKey& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                       reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                       key.data()) == 0;
  });
}

}  // namespace nelm
