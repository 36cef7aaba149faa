#include "startup/updater_place.h"

#include "common/folder_tree.h"
#include "common/paths.h"

namespace fw {

std::wstring UpdaterReplacementRefusal(const std::wstring& executablePath) {
  if (executablePath.empty()) return L"its path is not known";
  std::wstring reason = SystemOwnedUpdaterReason(executablePath);
  if (!reason.empty()) return reason;
  // The new file is staged beside the running one and renamed over it.
  std::uint32_t code = 0;
  if (!CanCreateFileIn(GetParentFolder(executablePath), code)) return L"you cannot write to its folder";
  return {};
}

}  // namespace fw
