// Digests through Windows CNG (BCrypt).

#include "common/file_hash.h"

#include <windows.h>

#include <bcrypt.h>

#include <memory>

#include "common/digest_source.h"

namespace fw {
namespace {

// Upper bound for digestLength and the size of the output buffer in FinishHex. A larger length
// makes the digest invalid.
constexpr std::size_t kMaxDigestBytes = 64;

// Owns a CNG algorithm handle. handle_ is null when opening fails, and only a non-null handle is
// closed.
class AlgorithmProvider {
 public:
  // The algorithm text is passed as the CNG algorithm id; "MD5" and "SHA256" are the names CNG
  // uses for those digests.
  explicit AlgorithmProvider(const std::wstring& algorithm) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, algorithm.c_str(), nullptr, 0)))
      handle_ = nullptr;
  }
  ~AlgorithmProvider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns one CNG hash object. handle_ is null when creation fails or the provider is null.
class Hash {
 public:
  // A plain digest: no secret, the object memory managed by the provider.
  explicit Hash(BCRYPT_ALG_HANDLE provider) {
    if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &handle_, nullptr, 0, nullptr, 0, 0))) {
      handle_ = nullptr;
    }
  }
  ~Hash() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  BCRYPT_HASH_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// The digest length the provider gives; 0 when it cannot tell.
std::size_t ProviderDigestLength(BCRYPT_ALG_HANDLE provider) {
  DWORD length = 0;
  ULONG got = 0;
  if (!provider ||
      !BCRYPT_SUCCESS(BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                        sizeof length, &got, 0))) {
    return 0;
  }
  return length;
}

}  // namespace

// The provider is opened once, in the constructor, and is shared by every hash object that Reset
// creates.
struct StreamingDigest::State {
  explicit State(const std::wstring& algorithm) : provider(algorithm) {}
  AlgorithmProvider provider;
  std::size_t digestLength = 0;
  std::unique_ptr<Hash> hash;
  bool valid = false;
  bool failed = false;
};

StreamingDigest::StreamingDigest(const std::wstring& algorithm, std::size_t digestLength)
    : state_(std::make_unique<State>(algorithm)) {
  state_->digestLength = digestLength;
  // For example, "SHA256" with 32 is valid when the provider reports 32. The same algorithm with
  // 16 stays invalid for the object's whole life.
  state_->valid = digestLength != 0 && digestLength <= kMaxDigestBytes &&
                  ProviderDigestLength(state_->provider.Get()) == digestLength;
  Reset();
}

StreamingDigest::~StreamingDigest() = default;
StreamingDigest::StreamingDigest(StreamingDigest&&) noexcept = default;
StreamingDigest& StreamingDigest::operator=(StreamingDigest&&) noexcept = default;

// valid is fixed at construction, so an invalid object never gets a hash object. Update and
// FinishHex test it before touching hash.
bool StreamingDigest::IsValid() const { return state_ && state_->valid; }

bool StreamingDigest::Update(const void* data, std::size_t length) {
  if (!IsValid() || state_->failed) return false;
  auto* bytes = static_cast<const unsigned char*>(data);
  // BCrypt takes at most 4 GiB per call.
  while (length > 0 && !state_->failed) {
    // Data goes in slices of at most 0x40000000 bytes (1 GiB). For example, 2.5 GiB is sent as 1
    // GiB, 1 GiB and 0.5 GiB, each of which fits a ULONG.
    const std::size_t chunk = length < 0x40000000 ? length : 0x40000000;
    if (!BCRYPT_SUCCESS(
            BCryptHashData(state_->hash->Get(), const_cast<PUCHAR>(bytes), static_cast<ULONG>(chunk), 0))) {
      // A failed slice ends the loop, and the object stays failed until Reset.
      state_->failed = true;
    }
    bytes += chunk;
    length -= chunk;
  }
  return !state_->failed;
}

void StreamingDigest::Reset() {
  // For an invalid object, hash stays null.
  if (!IsValid()) return;
  state_->hash.reset();  // a hash object is finished once; a new one starts over
  state_->hash = std::make_unique<Hash>(state_->provider.Get());
  // If the hash object could not be created, no bytes can be fed until the next Reset.
  state_->failed = !state_->hash->Get();
}

std::wstring StreamingDigest::FinishHex() {
  std::wstring hex;
  if (IsValid() && !state_->failed) {
    unsigned char digest[kMaxDigestBytes] = {};
    // The hash is finished with exactly the requested length, which the constructor matched
    // against the provider.
    const auto length = static_cast<ULONG>(state_->digestLength);
    if (BCRYPT_SUCCESS(BCryptFinishHash(state_->hash->Get(), digest, length, 0)))
      hex = DigestHex(digest, length);
  }
  // Resetting after every finish leaves a fresh hash object for the next stream.
  Reset();
  return hex;
}

}  // namespace fw
