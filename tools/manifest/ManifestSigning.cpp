/*
 * Turns Ed25519 seeds into the text forms used by the maker tool and the tests, signs manifest
 * bytes, and builds the JSON values of a manifest. Seed texts are decoded with ManifestTrust's
 * strict base64 decoder, so the maker reads them by the same rules the player uses for keys and
 * signatures. A key pair is kept only as its public key and its seed, and signatureBody derives
 * the secret key from the seed again for each signature. Seed and secret-key buffers local to
 * these functions are wiped with sodium_memzero once they have been used.
 */
#include "tools/manifest/ManifestSigning.h"

#include <sodium.h>

#include <array>
#include <cctype>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"
#include "Platform/Files.h"

namespace nelm::maker {

namespace {

using Seed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

// Every public function calls this first; sodium_init may be called repeatedly, and a negative
// result aborts because no key or signature could be made.
void initialiseSodium() {
  if (sodium_init() < 0) std::abort();
}

// The secret key is only a by-product here and is wiped at once; the pair keeps the seed text,
// from which signatureBody derives the same secret key again.
KeyPair keyPairFromSeed(const Seed& seed) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
  crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
  sodium_memzero(secretKey.data(), secretKey.size());
  auto text = [](const auto& bytes) {
    return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  return KeyPair{text(publicKey), text(seed)};
}

// Strips whitespace at both ends, so the line feed that keygen writes after the seed text does not
// make the strict decoder refuse the key file.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

KeyPair generateKeyPair() {
  initialiseSodium();
  Seed seed;
  randombytes_buf(seed.data(), seed.size());
  KeyPair pair = keyPairFromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return pair;
}

std::optional<KeyPair> keyPairFromSeedText(std::string_view seedText) {
  initialiseSodium();
  auto bytes = ManifestTrust::decodeStrictBase64(trimmed(seedText));
  // A text that decodes to any other length, such as 31 or 64 bytes, gives nothing.
  if (!bytes || bytes->size() != crypto_sign_SEEDBYTES) return std::nullopt;
  Seed seed;
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  sodium_memzero(bytes->data(), bytes->size());
  KeyPair pair = keyPairFromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return pair;
}

std::string base64(std::string_view bytes) {
  initialiseSodium();
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes, so for 32 bytes the
  // buffer is 45 long and the text keeps 44 characters.
  text.pop_back();  // the terminating NUL
  return text;
}

std::optional<std::string> signatureBody(std::string_view manifest, const KeyPair& keys) {
  initialiseSodium();
  // Unlike keyPairFromSeedText, this does not trim the seed text, so surrounding whitespace makes
  // the strict decoder refuse it and the result is nothing.
  auto seed = ManifestTrust::decodeStrictBase64(keys.seedText);
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) return std::nullopt;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
  crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), reinterpret_cast<const unsigned char*>(seed->data()));
  sodium_memzero(seed->data(), seed->size());
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size(), secretKey.data());
  sodium_memzero(secretKey.data(), secretKey.size());
  return base64(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

// Both the size and the digest must be read; if either fails, the result is nothing rather than a
// partial entry.
std::optional<Value> toolEntry(const std::string& binaryPath, const ToolDescription& description) {
  auto size = files::size(binaryPath);
  auto digest = ExtractorUpdater::sha256Hex(binaryPath);
  if (!size || !digest) return std::nullopt;
  return Value{{"name", description.name},       {"version", description.version},
               {"floor", description.floor},     {"sha256", *digest},
               {"size", *size},                  {"arch", description.arch},
               {"min_macos", description.min_macos}, {"needs_rosetta", description.needs_rosetta},
               {"exec", description.exec},       {"urls", description.urls}};
}

Value manifestDocument(std::int64_t schema, std::int64_t serial, const std::string& minApp, bool killSwitch,
                       const std::vector<Value>& tools) {
  return Value{{"schema", schema},
               {"serial", serial},
               {"min_app", minApp},
               {"kill_switch", killSwitch},
               {"tools", tools}};
}

}  // namespace nelm::maker
