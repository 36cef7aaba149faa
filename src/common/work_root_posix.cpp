#include "common/work_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {

std::wstring GetWorkRoot() {
  const std::wstring base = GetXdgBaseFolder("XDG_CACHE_HOME", L".cache");
  CreateFolderTree(base);
  const std::wstring root = JoinPath(base, L"FetchwellV2");
  const std::string rootPath = WideToSystemBytes(root);
  ::mkdir(rootPath.c_str(), 0700);
  // Another user must not be able to swap a verified package before it is used.
  struct stat info {};
  if (::lstat(rootPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
    ::chmod(rootPath.c_str(), 0700);
  }
  return root;
}

std::wstring GetStateRoot() { return GetWorkRoot(); }

}  // namespace fw
