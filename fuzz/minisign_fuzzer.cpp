// Public keys, signatures and key statements as a hostile server serves them
// (a statement is a public key file and its signature; a trusted key vouches
// with it for another key). The first byte picks what the rest is:
//   0  a public key file: one that is read is written back the same
//   1  a signature of the manifest kSignedText
//   2  a key statement: the key file, a NUL byte, its signature
// Nothing but what the trusted test key really signed may verify: Ed25519
// cannot be forged, so a verified input that differs from the signed one is a
// misreading of the bytes. The key and what it signed are in minisign_seed.h,
// written with the seeds by write_seeds.cpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "minisign_seed.h"
#include "signing/minisign.h"
#include "signing/release_manifest.h"

namespace {

const fw::PublicKey& TrustedKey() {
  static const fw::PublicKey key = [] {
    FUZZ_CHECK(fw::InitSigning());
    fw::PublicKey parsed;
    std::string error;
    FUZZ_CHECK(fw::ParsePublicKey(kTrustedKey, parsed, error));
    return parsed;
  }();
  return key;
}

void PublicKeyFile(std::string_view text) {
  fw::PublicKey key;
  std::string error;
  if (!fw::ParsePublicKey(text, key, error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  fw::PublicKey again;
  FUZZ_CHECK(fw::ParsePublicKey(fw::FormatPublicKey(key), again, error));
  FUZZ_CHECK(again.keyId == key.keyId && again.key == key.key);
}

void ManifestSignature(std::string_view text) {
  fw::Signature signature;
  std::string error;
  if (!fw::ParseSignature(text, signature, error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  if (fw::VerifySignature(TrustedKey(), kSignedText, signature, error)) {
    FUZZ_CHECK(signature.keyId == TrustedKey().keyId);
  }
  // The same signature never vouches for other bytes.
  FUZZ_CHECK(!fw::VerifySignature(TrustedKey(), std::string(kSignedText) + "\n", signature, error));
}

// As the client reads a statement: both parsed, signed by the trusted key,
// naming the key it vouches for.
void KeyStatement(std::string_view text) {
  const auto split = text.find('\0');
  if (split == std::string_view::npos) return;
  const std::string_view statement = text.substr(0, split);
  const std::string_view signatureText = text.substr(split + 1);
  fw::Signature signature;
  fw::PublicKey vouched;
  std::string error;
  if (!fw::ParseSignature(signatureText, signature, error) ||
      !fw::ParsePublicKey(statement, vouched, error)) {
    return;
  }
  if (signature.keyId != TrustedKey().keyId ||
      !fw::VerifySignature(TrustedKey(), statement, signature, error)) {
    return;
  }
  FUZZ_CHECK(statement == kStatement);
  FUZZ_CHECK(signature.trustedComment ==
             std::string(fw::kKeyStatementComment) + fw::KeyIdText(vouched.keyId));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      PublicKeyFile(text);
      break;
    case 1:
      ManifestSignature(text);
      break;
    default:
      KeyStatement(text);
      break;
  }
  return 0;
}
