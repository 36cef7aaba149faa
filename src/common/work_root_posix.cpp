#include "common/work_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {

namespace {

// Makes base/name, readable by the user alone.
std::wstring PrivateFolder(const std::wstring& base, const wchar_t* name) {
  CreateFolderTree(base);
  const std::wstring root = JoinPath(base, name);
  const std::string rootPath = WideToSystemBytes(root);
  ::mkdir(rootPath.c_str(), 0700);
  // Another user must not be able to swap a verified package before it is used.
  struct stat info {};
  if (::lstat(rootPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
    ::chmod(rootPath.c_str(), 0700);
  }
  return root;
}

}  // namespace

std::wstring GetWorkRoot() {
  return PrivateFolder(GetXdgBaseFolder("XDG_CACHE_HOME", L".cache"), L"FetchwellV2");
}

std::wstring GetStateRoot() { return GetWorkRoot(); }

std::wstring GetUserStateFolder() {
  return PrivateFolder(GetXdgBaseFolder("XDG_STATE_HOME", L".local/state"), L"Fetchwell");
}

}  // namespace fw
