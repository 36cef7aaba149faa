/*
 * Keeps one work folder per process, named by its process id under the work root, made fresh on
 * first use and then cached. CleanStaleWorkFolders deletes sibling folders whose name, bare or
 * after "run-", starts with the id of a process no longer running. It spares this process's own
 * folder and the one its executable runs from. RemoveWorkFolder deletes this process's folder,
 * then tries to remove the root.
 */
#include "app/work_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/options.h"
#include "app/temp_folder.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

namespace fw {
namespace {

std::wstring& StoredWorkFolder() {
  static std::wstring path;
  return path;
}

// "run-4321" and "4321" both give 4321. A name with no leading digits gives 0, which callers treat
// as not a work folder.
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
  // Deleting first clears whatever an earlier process with the same id left behind.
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
  DIR* dir = ::opendir(WideToUtf8(root).c_str());
  if (!dir) return;
  std::vector<std::wstring> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::wstring name = Utf8ToWide(entry->d_name);
    if (name == L"." || name == L"..") continue;
    const std::wstring full = JoinPath(root, name);
    struct stat info {};
    // lstat does not follow links, so a link is skipped even when it points at a folder.
    if (::lstat(WideToUtf8(full).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const std::uint32_t id = IdOfFolderName(name);
    if (id == 0 || id == self || full == ownFolder) continue;
    // Folders are only collected here and deleted after closedir, so the directory is not changed
    // while it is being read.
    if (!IsProcessRunning(id)) stale.push_back(full);
  }
  ::closedir(dir);
  for (const std::wstring& folder : stale) DeleteFolderTree(folder);
}

void RemoveWorkFolder() {
  // rmdir on the root succeeds only once it is empty, so folders of other running processes keep
  // it standing.
  DeleteFolderTree(GetWorkFolder());
  ::rmdir(WideToUtf8(GetParentFolder(GetWorkFolder())).c_str());
}

}  // namespace fw
