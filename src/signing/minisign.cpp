/*
 * Reads and writes minisign's public keys, secret keys and signatures, and signs and verifies data
 * with libsodium. Each parser splits the text with Lines, decodes the base64 key line with
 * FromBase64 into a fixed-size buffer and copies fields out at fixed offsets; each formatter lays
 * out the same offsets and encodes them with Base64. Secret keys are decrypted and encrypted by
 * the same XOR with a scrypt stream and are checked by a BLAKE2b checksum, and buffers holding
 * decoded or derived secret key bytes are SecretBytes. The parsers, GenerateKeyPair, SignData and
 * VerifySignature call InitSigning before using libsodium.
 */
#include "signing/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace fw {
namespace {

// The first line of every key and signature file starts with this; the rest of that line is never
// checked.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// Starts the third line of a signature; the text after it is covered by the global signature.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two-byte tags at the start of decoded blobs: "Ed" marks Ed25519 keys and legacy signatures over
// the raw data, "ED" marks signatures over the BLAKE2b-512 digest.
constexpr unsigned char kSigAlg[2] = {'E', 'd'};
constexpr unsigned char kSigAlgHashed[2] = {'E', 'D'};
// KDF tags of a secret key: scrypt-encrypted, or two zero bytes for a key stored in the clear;
// "B2" names the BLAKE2b checksum.
constexpr unsigned char kKdfScrypt[2] = {'S', 'c'};
constexpr unsigned char kKdfNone[2] = {0, 0};
constexpr unsigned char kChkAlg[2] = {'B', '2'};

constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;  // 32
// A key file may not make us spend more than minisign's own highest cost.
constexpr std::uint64_t kMostOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr std::uint64_t kMostMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;

// The encrypted part of a secret key: key id, secret key, checksum.
constexpr std::size_t kKeynumSkBytes = 8 + 64 + 32;
// Decoded sizes: 158 bytes for a secret key (2+2+2+32+8+8+104), 42 for a public key and 74 for the
// first signature line; FromBase64 demands these exactly.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeynumSkBytes;
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Bytes wiped when they go away, for anything that held a secret.
class SecretBytes {
 public:
  // The vector starts zero-filled, so fields that are never set, such as an unencrypted key's salt
  // and limits, are written as zeros.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  // Running in the destructor, the wipe happens on every return path, including the early error
  // returns in ParseSecretKey.
  ~SecretBytes() { sodium_memzero(bytes_.data(), bytes_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  unsigned char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::vector<unsigned char>& vector() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

std::string Base64(const unsigned char* data, std::size_t size) {
  // ENCODED_LEN counts the terminating nul, so the string is cut back to the characters libsodium
  // wrote; 42 bytes become 56 characters.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Exactly `size` bytes from a base64 line; false for anything else.
bool FromBase64(std::string_view text, unsigned char* out, std::size_t size) {
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, any whitespace or stray character stops decoding, and end then falls short
  // of the text's end.
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Both checks are needed: a shorter decode leaves part of out unwritten, and trailing text after
  // valid base64 would otherwise pass.
  return length == size && end == text.data() + text.size();
}

// The text's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n\n" gives "a", "b" and an empty line; the empty tail is dropped below,
  // leaving two lines, while empty lines in the middle are kept.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line need not end in a line break.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::uint64_t ReadLittleEndian(const unsigned char* bytes) {
  std::uint64_t value = 0;
  // Builds the value from the highest byte down, so bytes 01 00 00 00 00 00 00 00 give 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void WriteLittleEndian(std::uint64_t value, unsigned char* bytes) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// BLAKE2b-256 of "Ed" | key id | secret key: how minisign tells a right passphrase from a wrong one.
void SecretKeyChecksum(const SecretKey& key, unsigned char checksum[32]) {
  crypto_generichash_state state;
  // An unkeyed 32-byte BLAKE2b. FormatSecretKey stores it, and ParseSecretKey recomputes it after
  // decryption, so a wrong passphrase shows up as a mismatch.
  crypto_generichash_init(&state, nullptr, 0, 32);
  crypto_generichash_update(&state, kSigAlg, 2);
  crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, checksum, 32);
}

// XORs the key id, secret key and checksum with the scrypt stream of the passphrase.
bool ApplyPassphrase(const std::string& passphrase, const unsigned char* salt, std::uint64_t opsLimit,
                     std::uint64_t memLimit, unsigned char* keynumSk) {
  SecretBytes stream(kKeynumSkBytes);
  // The stream is as long as the encrypted part. Because XOR undoes itself, the same call encrypts
  // in FormatSecretKey and decrypts in ParseSecretKey; on failure keynumSk is left untouched.
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), passphrase.data(), passphrase.size(),
                                         salt, opsLimit, static_cast<std::size_t>(memLimit)) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < kKeynumSkBytes; ++i) keynumSk[i] ^= stream.data()[i];
  return true;
}

// Ed25519 over what minisign signs: the BLAKE2b-512 of the data ("ED"), or the data ("Ed").
std::array<unsigned char, 64> Prehash(std::string_view data) {
  std::array<unsigned char, 64> digest{};
  // An unkeyed BLAKE2b with a 64-byte output, that is BLAKE2b-512.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  return digest;
}

// An Ed25519 secret key is its seed followed by the public key the seed gives.
bool IsWholeSecretKey(const SecretKey& key) {
  unsigned char publicKey[32];
  SecretBytes derived(64);
  // Re-derives the whole 64-byte key from its first 32 bytes; a key whose stored public half
  // differs from the derived one fails the comparison.
  crypto_sign_seed_keypair(publicKey, derived.data(), key.key.data());
  return sodium_memcmp(derived.data(), key.key.data(), 64) == 0;
}

bool IsOneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

// Only the secret half is wiped; the key id is public.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

// sodium_init returns 1 when libsodium is already started, so repeated calls still report success.
bool InitSigning() { return sodium_init() >= 0; }

std::string KeyIdText(const KeyId& keyId) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Walks the bytes from last to first, each as two hex digits; bytes 01 02 ... 08 in order read
  // as 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    text += kHex[keyId[static_cast<std::size_t>(i)] >> 4];
    text += kHex[keyId[static_cast<std::size_t>(i)] & 15];
  }
  return text;
}

bool ParsePublicKey(std::string_view text, PublicKey& key, std::string& error) {
  const auto lines = Lines(text);
  std::string_view keyLine;
  // A single line is taken as the bare base64 key; two lines need the untrusted comment first.
  if (lines.size() == 1) {
    keyLine = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    keyLine = lines[1];
  } else {
    error = "not a minisign public key (a comment line and a key line)";
    return false;
  }
  unsigned char bytes[kPublicKeyBytes];
  if (!InitSigning() || !FromBase64(keyLine, bytes, sizeof bytes)) {
    error = "not a minisign public key (its key line is not 42 bytes in base64)";
    return false;
  }
  if (std::memcmp(bytes, kSigAlg, 2) != 0) {
    error = "not an Ed25519 minisign public key";
    return false;
  }
  // Offsets: algorithm at 0-1, key id at 2-9, public key at 10-41.
  std::memcpy(key.keyId.data(), bytes + 2, 8);
  std::memcpy(key.key.data(), bytes + 10, 32);
  return true;
}

std::string FormatPublicKey(const PublicKey& key) {
  unsigned char bytes[kPublicKeyBytes];
  std::memcpy(bytes, kSigAlg, 2);
  std::memcpy(bytes + 2, key.keyId.data(), 8);
  std::memcpy(bytes + 10, key.key.data(), 32);
  return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
         Base64(bytes, sizeof bytes) + "\n";
}

bool ParseSecretKey(std::string_view text, const std::string* passphrase, SecretKey& key,
                    std::string& error) {
  const auto lines = Lines(text);
  // Unlike a public key, a secret key must come with its comment line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    error = "not a minisign secret key (a comment line and a key line)";
    return false;
  }
  SecretBytes bytes(kSecretKeyBytes);
  if (!InitSigning() || !FromBase64(lines[1], bytes.data(), bytes.size())) {
    error = "not a minisign secret key (its key line is not 158 bytes in base64)";
    return false;
  }
  const unsigned char* b = bytes.data();
  // Checks the algorithm at offset 0 and the checksum kind at 4; the KDF tag at 2 is judged below.
  if (std::memcmp(b, kSigAlg, 2) != 0 || std::memcmp(b + 4, kChkAlg, 2) != 0) {
    error = "not an Ed25519 minisign secret key";
    return false;
  }
  // The encrypted part follows the three tags (6), the salt (32) and the two 8-byte limits (16).
  // It starts at offset 54, with key id, secret key and checksum at 54, 62 and 126.
  unsigned char* keynumSk = bytes.data() + 6 + kSaltBytes + 16;
  if (std::memcmp(b + 2, kKdfScrypt, 2) == 0) {
    if (!passphrase) {
      error = "the secret key is encrypted: its passphrase is needed";
      return false;
    }
    const std::uint64_t opsLimit = ReadLittleEndian(b + 6 + kSaltBytes);
    const std::uint64_t memLimit = ReadLittleEndian(b + 6 + kSaltBytes + 8);
    // Checked before scrypt runs, so a key file cannot make scrypt use more time or memory than
    // the sensitive limits allow.
    if (memLimit > kMostMemLimit || opsLimit > kMostOpsLimit) {
      error = "the secret key asks for more scrypt work than minisign ever uses";
      return false;
    }
    // The salt lies at offset 6, and decryption happens in place inside the buffer that wipes
    // itself.
    if (!ApplyPassphrase(*passphrase, b + 6, opsLimit, memLimit, keynumSk)) {
      error = "the secret key's passphrase could not be applied (out of memory?)";
      return false;
    }
  } else if (std::memcmp(b + 2, kKdfNone, 2) != 0) {
    error = "the secret key uses an unknown key derivation";
    return false;
  }
  // For an unencrypted key these bytes were never changed, so they are read as stored.
  std::memcpy(key.keyId.data(), keynumSk, 8);
  std::memcpy(key.key.data(), keynumSk + 8, 64);
  unsigned char checksum[32];
  SecretKeyChecksum(key, checksum);
  // minisign leaves the checksum of an unencrypted key zero; such a key must
  // at least hold its own public half.
  const bool unencryptedWithoutChecksum =
      std::memcmp(b + 2, kKdfNone, 2) == 0 && sodium_is_zero(keynumSk + 72, 32) && IsWholeSecretKey(key);
  if (!unencryptedWithoutChecksum && sodium_memcmp(checksum, keynumSk + 72, 32) != 0) {
    // Clears the rejected secret so that the caller is not left holding wrongly decrypted key
    // bytes.
    sodium_memzero(key.key.data(), key.key.size());
    error =
        passphrase ? "wrong passphrase for the secret key (or a damaged key)" : "the secret key is damaged";
    return false;
  }
  return true;
}

std::string FormatSecretKey(const SecretKey& key, const std::string* passphrase, ScryptCost cost) {
  SecretBytes bytes(kSecretKeyBytes);
  unsigned char* b = bytes.data();
  std::memcpy(b, kSigAlg, 2);
  // The layout matches ParseSecretKey: tags, then salt and limits (left zero when unencrypted),
  // then the part the passphrase covers.
  std::memcpy(b + 2, passphrase ? kKdfScrypt : kKdfNone, 2);
  std::memcpy(b + 4, kChkAlg, 2);
  unsigned char* keynumSk = b + 6 + kSaltBytes + 16;
  std::memcpy(keynumSk, key.keyId.data(), 8);
  std::memcpy(keynumSk + 8, key.key.data(), 64);
  // The checksum is taken over the clear key before the XOR, which is what ParseSecretKey compares
  // after undoing the XOR.
  SecretKeyChecksum(key, keynumSk + 72);
  if (passphrase) {
    // A fresh random salt on each call, so formatting the same key twice with one passphrase gives
    // different text.
    randombytes_buf(b + 6, kSaltBytes);
    WriteLittleEndian(cost.opsLimit, b + 6 + kSaltBytes);
    WriteLittleEndian(cost.memLimit, b + 6 + kSaltBytes + 8);
    ApplyPassphrase(*passphrase, b + 6, cost.opsLimit, cost.memLimit, keynumSk);
  }
  const std::string comment = passphrase ? "minisign encrypted secret key" : "minisign secret key";
  return std::string(kUntrustedPrefix) + comment + "\n" + Base64(b, bytes.size()) + "\n";
}

void GenerateKeyPair(PublicKey& publicKey, SecretKey& secretKey) {
  InitSigning();
  // The key id is random and is copied into the public key; VerifySignature matches signatures to
  // keys by it.
  randombytes_buf(secretKey.keyId.data(), secretKey.keyId.size());
  crypto_sign_keypair(publicKey.key.data(), secretKey.key.data());
  publicKey.keyId = secretKey.keyId;
}

bool ParseSignature(std::string_view text, Signature& signature, std::string& error) {
  const auto lines = Lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    error = "not a minisign signature (four lines: comment, signature, trusted comment, its signature)";
    return false;
  }
  unsigned char bytes[kSignatureBytes];
  if (!InitSigning() || !FromBase64(lines[1], bytes, sizeof bytes) ||
      !FromBase64(lines[3], signature.globalSignature.data(), signature.globalSignature.size())) {
    error = "a damaged minisign signature (its signature lines are not base64 of the right length)";
    return false;
  }
  // "ED" is the prehashed form SignData writes; "Ed" is the legacy form, signed over the raw data.
  if (std::memcmp(bytes, kSigAlgHashed, 2) == 0) {
    signature.prehashed = true;
  } else if (std::memcmp(bytes, kSigAlg, 2) == 0) {
    signature.prehashed = false;
  } else {
    error = "a minisign signature of an unknown algorithm";
    return false;
  }
  std::memcpy(signature.keyId.data(), bytes + 2, 8);
  std::memcpy(signature.signature.data(), bytes + 10, 64);
  signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return true;
}

std::string SignData(const SecretKey& key, std::string_view data, std::string_view trustedComment,
                     std::string_view untrustedComment) {
  InitSigning();
  // Always writes the prehashed form: the data's BLAKE2b-512 digest is signed, not the data
  // itself.
  const auto digest = Prehash(data);
  unsigned char bytes[kSignatureBytes];
  std::memcpy(bytes, kSigAlgHashed, 2);
  std::memcpy(bytes + 2, key.keyId.data(), 8);
  crypto_sign_detached(bytes + 10, nullptr, digest.data(), digest.size(), key.key.data());
  // The global signature covers the 64-byte data signature followed by the trusted comment, tying
  // the comment to this signature.
  std::string global(reinterpret_cast<const char*>(bytes + 10), 64);
  // A trusted comment that holds a line break is replaced by an empty one, and the untrusted
  // comment below likewise, so the output always has four lines.
  global += IsOneLine(trustedComment) ? trustedComment : std::string_view();
  unsigned char globalSignature[64];
  crypto_sign_detached(globalSignature, nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                       global.size(), key.key.data());
  // The trusted line is written from global itself, so it holds exactly the bytes that were
  // signed.
  return std::string(kUntrustedPrefix) + std::string(IsOneLine(untrustedComment) ? untrustedComment : "") +
         "\n" + Base64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) +
         std::string(global.substr(64)) + "\n" + Base64(globalSignature, sizeof globalSignature) + "\n";
}

bool VerifySignature(const PublicKey& key, std::string_view data, const Signature& signature,
                     std::string& error) {
  if (!InitSigning()) {
    error = "the signature library could not start";
    return false;
  }
  // Compared first, so a signature by another key gets a reason naming both ids rather than a bare
  // mismatch.
  if (signature.keyId != key.keyId) {
    error = "signed with key " + KeyIdText(signature.keyId) + ", not with the trusted key " +
            KeyIdText(key.keyId);
    return false;
  }
  // Legacy signatures are checked over the data itself; the zero digest is then unused.
  const auto digest = signature.prehashed ? Prehash(data) : std::array<unsigned char, 64>{};
  const auto* message =
      signature.prehashed ? digest.data() : reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t length = signature.prehashed ? digest.size() : data.size();
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0) {
    error = "the signature does not match the file (changed or damaged)";
    return false;
  }
  // Rebuilds the bytes that SignData signed for the trusted comment; this is checked only after
  // the data's signature matched.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), 64);
  global += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    error = "the signature's trusted comment was changed";
    return false;
  }
  return true;
}

}  // namespace fw
