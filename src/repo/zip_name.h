#pragma once
// Internal: which listed names count as packages.

#include <cstddef>
#include <string>

#include "common/text.h"

namespace fw::repo_detail {

// Longer than ".zip" and ending with it in any letter case (the server's rule).
inline bool IsZipName(const std::wstring& name) {
  static constexpr wchar_t kSuffix[] = L".zip";
  if (name.size() <= 4) return false;
  // Compared in place: a copy of the tail set off a false alarm of GCC 12's
  // free-nonheap-object check in the 32-bit Windows build.
  for (std::size_t i = 0; i < 4; ++i) {
    if (FoldAscii(name[name.size() - 4 + i]) != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace fw::repo_detail
