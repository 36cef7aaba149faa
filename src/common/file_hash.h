#pragma once
// Digest of a whole file as lower-case hexadecimal text.

#include <cstddef>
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

}  // namespace fw
