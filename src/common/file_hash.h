#pragma once
// Digest of a whole file as lower-case hexadecimal text.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

// algorithm is "MD5" or "SHA256"; digestLength must be that algorithm's
// length in bytes (16 or 32). Reads in 1 MiB chunks with constant memory.
// Returns empty text on failure and then sets *error (when given) to
// "Failed to open file: PATH - SYSTEM TEXT" or "Failed to compute file hash: PATH".
std::wstring FileHash(const std::wstring& path, const std::wstring& algorithm, std::size_t digestLength,
                      std::wstring* error = nullptr);

// Digest of bytes in memory, as FileHash gives it; empty text for an unknown
// algorithm or length.
std::wstring DataHash(std::string_view data, const std::wstring& algorithm, std::size_t digestLength);

// A digest fed piece by piece, for data that passes by once (a download, an
// extracted file) and should not be read again. Used by one thread at a time.
class StreamingDigest {
 public:
  // algorithm and digestLength as for FileHash; IsValid is false for others.
  StreamingDigest(const std::wstring& algorithm, std::size_t digestLength);
  ~StreamingDigest();
  StreamingDigest(StreamingDigest&&) noexcept;
  StreamingDigest& operator=(StreamingDigest&&) noexcept;

  bool IsValid() const;
  // False when the digest did not take the bytes; it then stays failed until Reset.
  bool Update(const void* data, std::size_t length);
  // Starts over with no bytes fed.
  void Reset();
  // Lower-case hex of everything fed since the last Reset, then starts over;
  // empty text when the digest failed.
  std::wstring FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fw
