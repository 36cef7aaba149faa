// minisign-format keys and signatures: the RFC 8032 vectors through the
// legacy form, tampering of every part, secret keys with and without a
// passphrase.

#include <sodium.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signing/minisign.h"

namespace {

// Decodes two hex digits per byte, so 64 digits give a 32-byte buffer. A decoding failure is
// reported as a test failure, not as an empty result.
std::vector<unsigned char> FromHex(const std::string& hex) {
  // An empty message (the first vector) has no buffer to decode into.
  if (hex.empty()) return {};
  // The buffer is sized for the largest possible output and trimmed once the count of bytes
  // actually written is known.
  std::vector<unsigned char> bytes(hex.size() / 2);
  std::size_t length = 0;
  // No ignore set is passed, so separators are not accepted. No end pointer is passed, so any
  // character that is not a hex digit makes libsodium return -1, which fails the expectation.
  EXPECT_EQ(sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, nullptr), 0);
  bytes.resize(length);
  return bytes;
}

// Every field is hex except the name. The secret key is the 32-byte seed that
// crypto_sign_seed_keypair expands, not a full 64-byte libsodium secret key.
struct Rfc8032Vector {
  const char* name;
  const char* secretKey;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
const Rfc8032Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24"
     "655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aee"
     "b00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28d"
     "c027beceea1ec40a"},
    {"SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c138ac17a"
     "d9bef1177331a704"},
};

// Each RFC vector's raw signature is wrapped in a legacy, non-prehashed minisign signature. Its
// global signature is made here over the signature bytes followed by the trusted comment, so
// VerifySignature must accept both layers for the vector's own message and refuse a changed one.
TEST(Minisign, Rfc8032VectorsVerifyInTheLegacyForm) {
  ASSERT_TRUE(fw::InitSigning());
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    // These are libsodium's Ed25519 sizes: the 64-byte secret key holds the seed and then the
    // public key.
    unsigned char publicKey[32], secretKey[64];
    crypto_sign_seed_keypair(publicKey, secretKey, FromHex(vector.secretKey).data());
    const auto expectedPublic = FromHex(vector.publicKey);
    // The derived public key must equal the vector's before anything else is tested; otherwise a
    // failure below would not point at the signing code.
    ASSERT_EQ(std::vector<unsigned char>(publicKey, publicKey + 32), expectedPublic);

    fw::PublicKey key;
    std::copy(publicKey, publicKey + 32, key.key.begin());
    // Any id works, as long as the key and the signature carry the same one. The later tampering
    // test shows that a mismatching id is refused.
    key.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    fw::Signature signature;
    // The legacy form signs the message bytes themselves, as the RFC vectors were made, so the
    // vector signature fits it unchanged.
    signature.prehashed = false;
    signature.keyId = key.keyId;
    const auto expectedSignature = FromHex(vector.signature);
    std::copy(expectedSignature.begin(), expectedSignature.end(), signature.signature.begin());
    signature.trustedComment = "rfc8032";
    // The global signature covers the 64 signature bytes followed by the comment text, in that
    // order. Changing either one invalidates it.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trustedComment;
    crypto_sign_detached(signature.globalSignature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(), secretKey);

    const auto messageBytes = FromHex(vector.message);
    const std::string message(messageBytes.begin(), messageBytes.end());
    std::string error;
    EXPECT_TRUE(fw::VerifySignature(key, message, signature, error)) << error;
    // One extra byte of message breaks the Ed25519 signature, so the same signature must now fail.
    EXPECT_FALSE(fw::VerifySignature(key, message + "x", signature, error));
  }
}

// Each test gets a freshly generated key pair. InitSigning has to succeed before GenerateKeyPair
// is called.
class MinisignKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fw::InitSigning());
    fw::GenerateKeyPair(publicKey, secretKey);
  }
  fw::PublicKey publicKey;
  fw::SecretKey secretKey;
};

// SignData's text is parsed back before any tampering. Each case changes exactly one thing and
// names a substring that the error text must contain, so a refusal for the wrong reason is caught.
TEST_F(MinisignKeys, SignedDataVerifiesAndEveryTamperingIsRefused) {
  const std::string data = "fetchwell-release-manifest 1\nserial\t7\n";
  const std::string text = fw::SignData(secretKey, data, "serial 7");
  fw::Signature signature;
  std::string error;
  ASSERT_TRUE(fw::ParseSignature(text, signature, error)) << error;
  // SignData produces the prehashed form by default.
  EXPECT_TRUE(signature.prehashed);
  EXPECT_EQ(signature.trustedComment, "serial 7");
  ASSERT_TRUE(fw::VerifySignature(publicKey, data, signature, error)) << error;

  struct Case {
    const char* what;
    std::string data;
    fw::Signature signature;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"data changed", data + " ", signature, "does not match"});
  auto comment = signature;
  comment.trustedComment = "serial 9";
  // Only the global signature covers the comment, so the error has to name the trusted comment
  // rather than the data.
  cases.push_back({"trusted comment changed", data, comment, "trusted comment"});
  auto bit = signature;
  // This flips the low bit of one byte inside the Ed25519 signature.
  bit.signature[10] ^= 1;
  cases.push_back({"signature bit flipped", data, bit, "does not match"});
  auto legacy = signature;
  legacy.prehashed = false;
  // Read as legacy, the signature is checked against the raw data instead of its hash, so the
  // check fails even though nothing else changed.
  cases.push_back({"prehashed signature read as legacy", data, legacy, "does not match"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(fw::VerifySignature(publicKey, c.data, c.signature, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }

  fw::PublicKey other;
  fw::SecretKey otherSecret;
  fw::GenerateKeyPair(other, otherSecret);
  // A new key pair has its own id, so the refusal must name the signature's key id. That id equals
  // secretKey.keyId because secretKey signed the data.
  EXPECT_FALSE(fw::VerifySignature(other, data, signature, error));
  EXPECT_NE(error.find(fw::KeyIdText(secretKey.keyId)), std::string::npos) << error;
  // The same id with another key (a forged key file) still fails on the signature.
  other.keyId = publicKey.keyId;
  EXPECT_FALSE(fw::VerifySignature(other, data, signature, error));
}

// Public keys round-trip as a full file, as the bare key line and with CR LF line ends. Secret
// keys round-trip plain and encrypted, and each malformed public key text is refused.
TEST_F(MinisignKeys, KeyFilesReadBackAndDamagedOnesAreRefused) {
  fw::PublicKey readPublic;
  std::string error;
  const std::string publicText = fw::FormatPublicKey(publicKey);
  ASSERT_TRUE(fw::ParsePublicKey(publicText, readPublic, error)) << error;
  EXPECT_EQ(readPublic.key, publicKey.key);
  EXPECT_EQ(readPublic.keyId, publicKey.keyId);
  // The bare key line, as `minisign -P` takes it, and CR LF line ends.
  const std::string keyLine = publicText.substr(publicText.find('\n') + 1);
  EXPECT_TRUE(fw::ParsePublicKey(keyLine, readPublic, error)) << error;
  std::string crlf = publicText;
  // Only the first line end becomes CR LF, which is enough to show that the stray carriage return
  // is tolerated.
  crlf.insert(crlf.find('\n'), "\r");
  EXPECT_TRUE(fw::ParsePublicKey(crlf, readPublic, error)) << error;

  fw::SecretKey plain;
  // A null passphrase writes and reads the unencrypted form.
  ASSERT_TRUE(fw::ParseSecretKey(fw::FormatSecretKey(secretKey, nullptr), nullptr, plain, error)) << error;
  EXPECT_EQ(plain.key, secretKey.key);

  const std::string passphrase = "correct horse";
  // This cost is passed when formatting an encrypted key; the interop tests pass the same pair.
  const fw::ScryptCost cheap{524288, 16777216};
  const std::string encrypted = fw::FormatSecretKey(secretKey, &passphrase, cheap);
  fw::SecretKey decrypted;
  ASSERT_TRUE(fw::ParseSecretKey(encrypted, &passphrase, decrypted, error)) << error;
  EXPECT_EQ(decrypted.key, secretKey.key);
  const std::string wrong = "battery staple";
  EXPECT_FALSE(fw::ParseSecretKey(encrypted, &wrong, decrypted, error));
  EXPECT_NE(error.find("wrong passphrase"), std::string::npos) << error;
  // An encrypted key read without a passphrase fails with its own message, distinct from a wrong
  // passphrase.
  EXPECT_FALSE(fw::ParseSecretKey(encrypted, nullptr, decrypted, error));
  EXPECT_NE(error.find("passphrase is needed"), std::string::npos) << error;

  // These are a comment with a four-character key line, characters outside base64, a valid key
  // followed by an extra line, and empty text.
  for (const std::string& bad : {std::string("untrusted comment: x\nRWQ=\n"), std::string("RWQ!!!!\n"),
                                 publicText + "extra\n", std::string()}) {
    EXPECT_FALSE(fw::ParsePublicKey(bad, readPublic, error)) << bad;
  }
  fw::Signature signature;
  // A public key file must not parse as a signature.
  EXPECT_FALSE(fw::ParseSignature(publicText, signature, error));
}

}  // namespace
