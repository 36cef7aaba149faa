#pragma once
// Keys and signatures in minisign's format (Ed25519 over libsodium), so that
// what Fetchwell signs verifies with `minisign -V` and keys made by minisign
// work here. Nothing here is cryptography of its own: it only lays out and
// reads minisign's documented bytes around libsodium's calls.
//
//   public key   "untrusted comment: ..."  base64("Ed" | key id (8) | Ed25519 public key (32))
//   secret key   "untrusted comment: ..."  base64("Ed" | KDF "Sc" or 0 0 | "B2" | salt (32) |
//                opslimit (8, LE) | memlimit (8, LE) | [key id (8) | secret key (64) |
//                BLAKE2b-256 of "Ed" | key id | secret key (32)] XOR scrypt(passphrase))
//   signature    "untrusted comment: ..."  base64("ED" | key id | Ed25519 over BLAKE2b-512 of the file)
//                "trusted comment: TEXT"   base64(Ed25519 over the signature (64) | TEXT)
// The legacy form "Ed" signs the file itself and is accepted when reading.
//
// All functions may run on any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<unsigned char, 32> key{};
};

// Wipes itself when it goes away.
struct SecretKey {
  KeyId keyId{};
  std::array<unsigned char, 64> key{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;
  std::array<unsigned char, 64> globalSignature{};
};

// False when libsodium cannot start; every other call then fails. Safe to call often.
bool InitSigning();

// The key id as minisign shows it: 16 upper-case hex digits (its bytes read as
// a little-endian number).
std::string KeyIdText(const KeyId& keyId);

// Reads a public key file's text (comment line and key line) or the bare
// base64 key line. False with a reason otherwise.
bool ParsePublicKey(std::string_view text, PublicKey& key, std::string& error);
std::string FormatPublicKey(const PublicKey& key);

// Reads a secret key file; an encrypted one needs its passphrase (empty
// passphrase pointer: the key must be unencrypted). False with a reason
// (wrong passphrase included).
bool ParseSecretKey(std::string_view text, const std::string* passphrase, SecretKey& key, std::string& error);
// The scrypt cost of an encrypted secret key; minisign writes the "sensitive"
// cost (1 GiB of memory), which tests may lower.
struct ScryptCost {
  std::uint64_t opsLimit = 33554432;
  std::uint64_t memLimit = 1073741824;
};

// The secret key file's text: encrypted with the passphrase, or unencrypted
// when passphrase is null.
std::string FormatSecretKey(const SecretKey& key, const std::string* passphrase, ScryptCost cost = {});

void GenerateKeyPair(PublicKey& publicKey, SecretKey& secretKey);

bool ParseSignature(std::string_view text, Signature& signature, std::string& error);

// The .minisig text of data (prehashed form). The trusted comment must be one
// line; an untrusted comment of one line may be given.
std::string SignData(const SecretKey& key, std::string_view data, std::string_view trustedComment,
                     std::string_view untrustedComment = "signature from fetchwell-repo-server");

// True when the signature is by key and matches data and its trusted comment.
// False with a reason: another key, a damaged signature, or data or comment
// that differ.
bool VerifySignature(const PublicKey& key, std::string_view data, const Signature& signature,
                     std::string& error);

}  // namespace fw
