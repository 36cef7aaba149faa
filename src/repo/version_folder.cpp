#include "repo/version_folder.h"

namespace fw::repo_detail {

std::optional<VersionFolder> ParseVersionFolder(const std::wstring& name) {
  if (name.size() < 2 || (name[0] != L'V' && name[0] != L'v')) return std::nullopt;
  std::size_t pos = 1;
  int number = 0;
  while (pos < name.size() && name[pos] >= L'0' && name[pos] <= L'9') {
    // A listed name may carry any number of digits; beyond three it is no
    // version, and adding them all up would overflow.
    if (pos <= 3) number = number * 10 + (name[pos] - L'0');
    ++pos;
  }
  const std::size_t digits = pos - 1;
  if (digits < 1 || digits > 3) return std::nullopt;
  const bool underscores = pos < name.size();
  while (pos < name.size() && name[pos] == L'_') ++pos;
  if (pos != name.size()) return std::nullopt;
  return VersionFolder{name, number, underscores};
}

}  // namespace fw::repo_detail
