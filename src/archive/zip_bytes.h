/*
 * Little-endian helpers for zip records: Get reads a field from a byte view at an offset, Set
 * overwrites bytes already in a string, as when patching a header afterwards, and Put appends.
 * Wider fields are built from two halves, low half first, so Put32(0x11223344) appends the bytes
 * 44 33 22 11.
 */
#pragma once

// The little-endian fields and record signatures of the zip format, for the
// code that reads or writes zip records byte by byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::zipdetail {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;

// Each byte goes through unsigned char so values above 0x7F do not sign-extend. There is no bounds
// check, so at + 1 must lie inside bytes.
inline std::uint32_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
inline std::uint32_t Get32(std::string_view bytes, std::size_t at) {
  return Get16(bytes, at) | Get16(bytes, at + 2) << 16;
}
// The string must already hold bytes at at and at + 1; Set never grows it.
inline void Set16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
inline void Set32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Set16(bytes, at, value & 0xFFFF);
  Set16(bytes, at + 2, value >> 16);
}
inline void Put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
inline void Put64(std::string& out, std::uint64_t value) {
  // The low 32 bits first, then the high 32 bits.
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace fw::zipdetail
