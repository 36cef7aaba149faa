#pragma once
// Internal: which listed folder names are product versions.

#include <optional>
#include <string>

namespace fw::repo_detail {

struct VersionFolder {
  std::wstring name;                // as listed
  int number = 0;                   // the digits as a decimal number, 0 to 999
  bool trailingUnderscore = false;  // announced, not yet published
};

// "V" or "v", 1 to 3 digits, optionally underscores, and nothing else; no
// value for any other name. Safe on any thread.
std::optional<VersionFolder> ParseVersionFolder(const std::wstring& name);

}  // namespace fw::repo_detail
