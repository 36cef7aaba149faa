#include "common/work_folder.h"

#include <vector>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "common/work_root.h"

namespace fw {
namespace {

std::wstring& StoredWorkFolder() {
  static std::wstring path;
  return path;
}

std::uint32_t IdOfFolderName(const std::wstring& name) {
  const bool relaunch = name.size() >= 4 && name.compare(0, 4, L"run-") == 0;
  std::wstring idText = relaunch ? name.substr(4) : name;
  // Only digits count: "1234abc" reads as 1234, "x" and "-5" as nothing.
  const auto digits = idText.find_first_not_of(L"0123456789");
  idText = idText.substr(0, digits);
  return idText.empty() ? 0 : ParseUnsigned32(idText);
}

}  // namespace

std::wstring GetWorkFolder() {
  std::wstring& path = StoredWorkFolder();
  if (!path.empty()) return path;
  path = JoinPath(GetWorkRoot(), FormatText(L"%lu", CurrentProcessId()));
  DeleteFolderTree(path);
  CreateFolderTree(path);
  return path;
}

void CleanStaleWorkFolders() {
  const std::wstring root = GetParentFolder(GetWorkFolder());
  const std::uint32_t self = CurrentProcessId();
  // A relaunched updater may run from a relaunch folder whose creator has
  // ended; Linux would let us delete the running executable, so spare it.
  const std::wstring ownFolder = GetParentFolder(GetModulePath());
  std::vector<std::wstring> stale;
  for (const std::wstring& name : ListSubfolders(root)) {
    const std::wstring full = JoinPath(root, name);
    const std::uint32_t id = IdOfFolderName(name);
    if (id == 0 || id == self || full == ownFolder) continue;
    if (!IsProcessRunning(id)) stale.push_back(full);
  }
  for (const std::wstring& folder : stale) DeleteFolderTree(folder);
}

void RemoveWorkFolder() {
  DeleteFolderTree(GetWorkFolder());
  RemoveEmptyFolder(GetParentFolder(GetWorkFolder()));
}

}  // namespace fw
