#include "common/file_hash.h"

#include <windows.h>

#include <bcrypt.h>

#include <memory>
#include <string_view>
#include <vector>

#include "common/handles_win.h"
#include "common/long_path_win.h"
#include "common/system_error.h"

namespace fw {
namespace {

constexpr std::size_t kChunkBytes = 1024 * 1024;
constexpr std::size_t kMaxDigestBytes = 64;

class AlgorithmProvider {
 public:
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

std::wstring Hex(const unsigned char* digest, std::size_t length) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// Feeds what read() delivers (chunks, until an empty one) to a new digest and
// returns it as hexadecimal text; empty text when any digest step fails.
template <typename Read>
std::wstring Digest(const std::wstring& algorithm, std::size_t digestLength, Read read) {
  if (digestLength == 0 || digestLength > kMaxDigestBytes) return {};
  const AlgorithmProvider provider(algorithm);
  const Hash hash(provider.Get());
  if (!hash.Get()) return {};
  for (;;) {
    const std::string_view chunk = read();
    if (chunk.empty()) break;
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(chunk.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.Get(), bytes, static_cast<ULONG>(chunk.size()), 0))) return {};
  }
  unsigned char digest[kMaxDigestBytes] = {};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.Get(), digest, static_cast<ULONG>(digestLength), 0))) return {};
  return Hex(digest, digestLength);
}

// Hashes the open file in chunks of one buffer.
std::wstring HashOpenFile(HANDLE file, const std::wstring& algorithm, std::size_t digestLength) {
  std::vector<char> buffer(kChunkBytes);
  return Digest(algorithm, digestLength, [&]() -> std::string_view {
    DWORD got = 0;
    // A failed read ends the data like the end of the file.
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return {};
    return std::string_view(buffer.data(), got);
  });
}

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
  state_->valid = digestLength != 0 && digestLength <= kMaxDigestBytes &&
                  ProviderDigestLength(state_->provider.Get()) == digestLength;
  Reset();
}

StreamingDigest::~StreamingDigest() = default;
StreamingDigest::StreamingDigest(StreamingDigest&&) noexcept = default;
StreamingDigest& StreamingDigest::operator=(StreamingDigest&&) noexcept = default;

bool StreamingDigest::IsValid() const { return state_ && state_->valid; }

bool StreamingDigest::Update(const void* data, std::size_t length) {
  if (!IsValid() || state_->failed) return false;
  auto* bytes = static_cast<const unsigned char*>(data);
  // BCrypt takes at most 4 GiB per call.
  while (length > 0 && !state_->failed) {
    const std::size_t chunk = length < 0x40000000 ? length : 0x40000000;
    if (!BCRYPT_SUCCESS(
            BCryptHashData(state_->hash->Get(), const_cast<PUCHAR>(bytes), static_cast<ULONG>(chunk), 0))) {
      state_->failed = true;
    }
    bytes += chunk;
    length -= chunk;
  }
  return !state_->failed;
}

void StreamingDigest::Reset() {
  if (!IsValid()) return;
  state_->hash.reset();  // a hash object is finished once; a new one starts over
  state_->hash = std::make_unique<Hash>(state_->provider.Get());
  state_->failed = !state_->hash->Get();
}

std::wstring StreamingDigest::FinishHex() {
  std::wstring hex;
  if (IsValid() && !state_->failed) {
    unsigned char digest[kMaxDigestBytes] = {};
    const auto length = static_cast<ULONG>(state_->digestLength);
    if (BCRYPT_SUCCESS(BCryptFinishHash(state_->hash->Get(), digest, length, 0))) hex = Hex(digest, length);
  }
  Reset();
  return hex;
}

std::wstring FileHash(const std::wstring& path, const std::wstring& algorithm, std::size_t digestLength,
                      std::wstring* error) {
  // Others may read or delete the file meanwhile, but not write to it.
  const UniqueHandle file(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) {
    const std::uint32_t code = LastSystemError();
    if (error) *error = L"Failed to open file: " + path + L" - " + SystemErrorText(code);
    return {};
  }
  std::wstring hex = HashOpenFile(file.Get(), algorithm, digestLength);
  if (hex.empty() && error) *error = L"Failed to compute file hash: " + path;
  return hex;
}

std::wstring DataHash(std::string_view data, const std::wstring& algorithm, std::size_t digestLength) {
  // BCrypt takes at most 4 GiB per call.
  constexpr std::size_t kMaxChunk = 0x40000000;
  return Digest(algorithm, digestLength, [&]() -> std::string_view {
    const std::string_view chunk = data.substr(0, kMaxChunk);
    data.remove_prefix(chunk.size());
    return chunk;
  });
}

}  // namespace fw
