// The keys the updater trusts are the two configured at build time. This program is built with
// ManifestTrust.cpp against a settings header of its own whose two key texts are the public keys
// of two known seeds, so the test holds the matching secret keys.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "BuildConfig.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"

namespace nelm::test {
namespace {

struct KeyPair {
  ManifestTrust::PublicKey publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

KeyPair keyPairFromSeed(unsigned char fill) {
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
  seed.fill(fill);
  KeyPair pair;
  crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
  return pair;
}

std::string base64(const unsigned char* bytes, size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string signatureBody(const std::string& manifest, const KeyPair& pair) {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size(), pair.secretKey.data());
  return base64(signature.data(), signature.size());
}

class ManifestTrustBuiltIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(ManifestTrustBuiltIn, TrustsExactlyTheConfiguredKeysInTheirOrder) {
  const KeyPair first = keyPairFromSeed(0x11), second = keyPairFromSeed(0x22), stranger = keyPairFromSeed(0x33);
  // The settings header of this program names the two seeds' keys.
  ASSERT_EQ(base64(first.publicKey.data(), first.publicKey.size()), build::kManifestKey1);
  ASSERT_EQ(base64(second.publicKey.data(), second.publicKey.size()), build::kManifestKey2);

  EXPECT_EQ(ManifestTrust::pubs(), (ManifestTrust::Keys{first.publicKey, second.publicKey}));
  const std::string manifest = R"({"serial":7,"tools":[]})";
  struct Case {
    const char* signer;
    const KeyPair& key;
    bool trusted;
  } cases[] = {{"first configured key", first, true},
               {"second configured key", second, true},
               {"any other key", stranger, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signer);
    EXPECT_EQ(ManifestTrust::verify(manifest, signatureBody(manifest, c.key)), c.trusted);
    // The signature covers the exact bytes.
    EXPECT_FALSE(ManifestTrust::verify(manifest + " ", signatureBody(manifest, c.key)));
  }
}

}  // namespace
}  // namespace nelm::test
