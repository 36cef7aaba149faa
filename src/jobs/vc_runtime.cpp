#include "jobs/vc_runtime.h"

#include <string_view>

namespace fw {

const wchar_t* const kMinimumVcRuntimeVersion = L"14.44.35211";

namespace {

// The value of the field starting at pos (its digits alone); moves pos past
// the field and its ".".
std::uint32_t NextField(std::wstring_view text, size_t& pos) {
  std::uint32_t value = 0;
  while (pos < text.size() && text[pos] != L'.') {
    if (text[pos] >= L'0' && text[pos] <= L'9')
      value = value * 10 + static_cast<std::uint32_t>(text[pos] - L'0');
    ++pos;
  }
  if (pos < text.size()) ++pos;
  return value;
}

}  // namespace

int CompareVersions(const std::wstring& a, const std::wstring& b) {
  size_t posA = 0;
  size_t posB = 0;
  while (posA < a.size() || posB < b.size()) {
    const std::uint32_t fieldA = posA < a.size() ? NextField(a, posA) : 0;
    const std::uint32_t fieldB = posB < b.size() ? NextField(b, posB) : 0;
    if (fieldA != fieldB) return fieldA < fieldB ? -1 : 1;
  }
  return 0;
}

}  // namespace fw
