/*
 * Checks ManifestTrust's strict base64 decoder, its parsing of public key texts and its
 * detached-signature check, using key pairs and signature bodies made by the maker's signing
 * functions so that both sides meet on the same text forms. Each fixture generates three fresh
 * random key pairs, trusts the first two in that order and keeps the third as an outsider. The
 * tests sign a fixed manifest text and expect a signature to verify only over the exact bytes
 * signed, only under a trusted key and only when its body is spelled in padded standard base64.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Native/ExtractorUpdater/ManifestTrust.h"
#include "tools/manifest/ManifestSigning.h"

namespace nelm::test {
namespace {

// Each case pairs an input text with the bytes expected back, or nullopt where the decoder must
// refuse it; the refusals cover missing or extra padding, another alphabet, whitespace, an
// embedded NUL and bytes from 0x80 up.
TEST(StrictBase64, AcceptsOnlyTheStandardPaddedForm) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // For "AB==", A is 000000 and B is 000001, so the first byte decodes as 0 and the four bits 0001
  // are left over; since they are not zero, the text is refused.
  const Case cases[] = {
      {"AA==", std::string(1, '\0')},
      {"AAA=", std::string(2, '\0')},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"", std::nullopt},          // empty
      {"AA", std::nullopt},        // padding missing
      {"AA=", std::nullopt},       // padding short
      {"A===", std::nullopt},      // three pad characters
      {"====", std::nullopt},
      {"AA=A", std::nullopt},      // data after padding
      {"AB==", std::nullopt},      // non-zero trailing bits
      {"-_-_", std::nullopt},      // URL-safe alphabet
      {"AA==\n", std::nullopt},    // trailing line feed
      {"AA==\r\n", std::nullopt},
      {" AA==", std::nullopt},     // blank
      {"AA\t==", std::nullopt},
      {"AAAA\nAAAA", std::nullopt},
      {std::string("AA==\0", 5), std::nullopt},
      {"\x80" "AAA", std::nullopt},  // bytes from 0x80 up (libsodium alone takes them)
      {"AAA\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(ManifestTrust::decodeStrictBase64(c.text), c.bytes);
  }
}

// Members are initialised in declaration order, so trusted_ is built from first_ and second_ after
// both exist; gtest makes a new fixture for each test, so every test gets new random keys.
class ManifestTrustTest : public ::testing::Test {
 protected:
  // On a signing failure this records a non-fatal failure and returns the empty string, which
  // verify refuses, so the failure also shows up in the expectations that follow.
  std::string sign(const std::string& manifest, const maker::KeyPair& keys) {
    auto body = maker::signatureBody(manifest, keys);
    if (!body) ADD_FAILURE() << "signing failed";
    return body.value_or("");
  }

  maker::KeyPair first_ = maker::generateKeyPair();
  maker::KeyPair second_ = maker::generateKeyPair();
  maker::KeyPair stranger_ = maker::generateKeyPair();
  ManifestTrust::Keys trusted_ = ManifestTrust::keysFromTexts({first_.publicKeyText, second_.publicKeyText});
  // The line feeds and indentation make this a different byte string from the compact spelling
  // checked below.
  std::string manifest_ = "{\n  \"schema\": 1,\n  \"serial\": 1765700000\n}\n";
};

TEST_F(ManifestTrustTest, AcceptsASignatureByEitherKeyOverTheExactBytes) {
  ASSERT_EQ(trusted_.size(), 2u);
  std::string byFirst = sign(manifest_, first_);
  // A 64-byte Ed25519 signature is 21 full groups of three bytes plus one byte left over, so it
  // encodes as 22 groups of four characters, 88 in all, ending in "==".
  EXPECT_EQ(byFirst.size(), 88u);
  EXPECT_TRUE(ManifestTrust::verify(manifest_, byFirst, trusted_));
  EXPECT_TRUE(ManifestTrust::verify(manifest_, sign(manifest_, second_), trusted_));
  EXPECT_FALSE(ManifestTrust::verify(manifest_, sign(manifest_, stranger_), trusted_));
  // An empty key list trusts nothing, even for a signature that is valid under a real key.
  EXPECT_FALSE(ManifestTrust::verify(manifest_, byFirst, {}));

  // The same document with other whitespace, or one byte changed, is another message.
  EXPECT_FALSE(ManifestTrust::verify("{\"schema\":1,\"serial\":1765700000}", byFirst, trusted_));
  // Flipping the lowest bit of the first byte, a middle byte and the last byte, which is the final
  // line feed, shows that a change anywhere in the message is caught.
  for (std::size_t at : {std::size_t{0}, manifest_.size() / 2, manifest_.size() - 1}) {
    std::string altered = manifest_;
    altered[at] ^= 0x01;
    EXPECT_FALSE(ManifestTrust::verify(altered, byFirst, trusted_)) << "byte " << at;
  }
}

TEST_F(ManifestTrustTest, RefusesSignatureBodiesThatAreNotStrictlyEncoded) {
  // Find a signature whose base64 holds "/", so the URL-safe spelling really differs.
  std::string message = manifest_;
  std::string body = sign(message, first_);
  // Each added blank makes a new message and so a new signature; the loop stops at the first body
  // that contains "/".
  while (body.find('/') == std::string::npos) {
    message += " ";
    body = sign(message, first_);
  }
  ASSERT_TRUE(ManifestTrust::verify(message, body, trusted_));
  std::string urlSafe = body;
  std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
  std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
  // These are the raw 64 signature bytes; they are used to build encodings of 63 and 65 bytes that
  // are well formed but the wrong length.
  std::string signature = *ManifestTrust::decodeStrictBase64(body);

  struct Case {
    const char* what;
    std::string body;
  };
  // Each case either keeps the signature's bytes and changes only their spelling, or spells the
  // wrong number of bytes correctly; dropping the two "=" from 88 characters leaves 86.
  const Case cases[] = {
      {"trailing line feed", body + "\n"},
      {"trailing CR LF", body + "\r\n"},
      {"leading blank", " " + body},
      {"without padding", body.substr(0, 86)},
      {"URL-safe alphabet", urlSafe},
      {"empty", ""},
      {"63 bytes", maker::base64(signature.substr(0, 63))},
      {"65 bytes", maker::base64(signature + "x")},
      {"a byte above 0x7f in place of \"/\"", [&] {
         // Only the "/" found by the loop is replaced, so the body keeps its 88 characters and
         // differs by one high byte.
         std::string high = body;
         high[high.find('/')] = '\x80';
         return high;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ManifestTrust::verify(message, c.body, trusted_));
  }
}

TEST_F(ManifestTrustTest, KeyTextsThatMakeNoKeyAreLeftOut) {
  std::string key = first_.publicKeyText;
  // A 32-byte key encodes as 44 characters ending in one "=", so keeping the first 43 drops the
  // pad; 31 or 33 bytes are well-formed base64 of the wrong size.
  const std::string damaged[] = {
      "",
      key + "\n",
      key.substr(0, 43),                               // pad character missing
      maker::base64(std::string(31, 'k')),             // 31 bytes
      maker::base64(std::string(33, 'k')),             // 33 bytes, 44 characters without padding
      std::string(key).replace(0, 1, "-"),             // URL-safe character
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_TRUE(ManifestTrust::keysFromTexts({text}).empty());
  }

  // With the first text damaged, the second key alone still verifies, and order is kept.
  auto keys = ManifestTrust::keysFromTexts({key.substr(0, 43), second_.publicKeyText});
  // A damaged text is dropped rather than emptying the whole list, so the result equals the list
  // made from the second text alone.
  ASSERT_EQ(keys, ManifestTrust::keysFromTexts({second_.publicKeyText}));
  EXPECT_TRUE(ManifestTrust::verify(manifest_, sign(manifest_, second_), keys));
  EXPECT_FALSE(ManifestTrust::verify(manifest_, sign(manifest_, first_), keys));
  // Keys come back in the order of their texts, as shown by swapping the two texts.
  EXPECT_EQ(ManifestTrust::keysFromTexts({second_.publicKeyText, first_.publicKeyText}),
            (ManifestTrust::Keys{trusted_[1], trusted_[0]}));
}

}  // namespace
}  // namespace nelm::test
