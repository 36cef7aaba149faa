// The digests of a file and of bytes in memory, over the system's digest
// (StreamingDigest) and its way of reading a file (DigestSource).

#include "common/file_hash.h"

#include <vector>

#include "common/digest_source.h"
#include "common/system_error.h"

namespace fw {
namespace {

constexpr std::size_t kChunkBytes = 1024 * 1024;

}  // namespace

std::wstring DigestHex(const unsigned char* bytes, std::size_t length) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0x0F];
  }
  return hex;
}

std::wstring FileHash(const std::wstring& path, const std::wstring& algorithm, std::size_t digestLength,
                      std::wstring* error) {
  const DigestSource file = DigestSource::OpenWhole(path);
  if (!file.IsValid()) {
    const std::uint32_t code = LastSystemError();
    if (error) *error = L"Failed to open file: " + path + L" - " + SystemErrorText(code);
    return {};
  }
  StreamingDigest digest(algorithm, digestLength);
  std::wstring hex;
  if (digest.IsValid()) {
    std::vector<char> buffer(kChunkBytes);
    std::uint64_t offset = 0;
    bool fed = true;
    for (;;) {
      const std::int64_t got = file.ReadAt(buffer.data(), buffer.size(), offset);
      if (got <= 0) break;  // a failed read ends the data like the end of the file
      if (!digest.Update(buffer.data(), static_cast<std::size_t>(got))) {
        fed = false;
        break;
      }
      offset += static_cast<std::uint64_t>(got);
    }
    if (fed) hex = digest.FinishHex();
  }
  if (hex.empty() && error) *error = L"Failed to compute file hash: " + path;
  return hex;
}

std::wstring DataHash(std::string_view data, const std::wstring& algorithm, std::size_t digestLength) {
  StreamingDigest digest(algorithm, digestLength);
  if (!digest.IsValid() || !digest.Update(data.data(), data.size())) return {};
  return digest.FinishHex();
}

}  // namespace fw
