/*
 * Makes and recognises the temporary name pattern. Each thread has its own 64-bit Mersenne Twister
 * seeded from random_device. The check accepts exactly prefix, 16 lowercase hex digits and suffix,
 * optionally followed by libzip's tail.
 */
#include "common/temp_name.h"

#include <cctype>
#include <random>

#include <fmt/format.h>

#include "common/text.h"

namespace fw {
namespace {

constexpr std::string_view kPrefix = ".fw-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kHexDigits = 16;

}  // namespace

std::string MakeTemporaryNameUtf8() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // {:016x} pads to 16 lowercase hex digits, so a value of 255 gives ".fw-00000000000000ff.tmp".
  return fmt::format("{}{:016x}{}", kPrefix, generator(), kSuffix);
}

std::wstring MakeTemporaryName() { return Utf8ToWide(MakeTemporaryNameUtf8()); }

bool IsTemporaryNameUtf8(std::string_view name) {
  constexpr std::size_t kLength = kPrefix.size() + kHexDigits + kSuffix.size();
  constexpr std::size_t kLibzipTail = 7;  // "." and six letters or digits
  // The plain pattern has 4 + 16 + 4 = 24 characters; a 31-character name must have its
  // 7-character tail checked and cut off, after which the 24-character rule applies.
  if (name.size() == kLength + kLibzipTail) {
    if (name[kLength] != '.') return false;
    for (const char c : name.substr(kLength + 1)) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    name = name.substr(0, kLength);
  }
  if (name.size() != kLength) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (const char c : name.substr(kPrefix.size(), kHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsTemporaryName(std::wstring_view name) { return IsTemporaryNameUtf8(WideToSystemBytes(name)); }

}  // namespace fw
