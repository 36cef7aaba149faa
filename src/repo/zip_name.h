#pragma once
// Internal: which listed names count as packages.

#include <string>

namespace fw::repo_detail {

// Longer than ".zip" and ending with it in any letter case (the server's rule).
inline bool IsZipName(const std::wstring& name) {
  if (name.size() <= 4) return false;
  std::wstring tail = name.substr(name.size() - 4);
  for (auto& c : tail) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return tail == L".zip";
}

}  // namespace fw::repo_detail
