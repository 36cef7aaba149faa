#include "common/work_root.h"

#include <windows.h>

#include <vector>

#include "common/file_system.h"
#include "common/paths.h"

namespace fw {

std::wstring GetWorkRoot() {
  // The user's own temporary folder, however long its path; an unreadable one
  // leaves the text empty and the root relative, which later writes report.
  std::wstring temp;
  for (std::vector<wchar_t> buffer(MAX_PATH + 1);;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) break;
    if (length < buffer.size()) {
      temp.assign(buffer.data(), length);
      break;
    }
    buffer.assign(length + 1, L'\0');
  }
  const std::wstring root = JoinPath(temp, L"FetchwellV2");
  CreateFolderTree(root);
  return root;
}

std::wstring GetStateRoot() {
  const std::wstring root = JoinPath(GetXdgBaseFolder("XDG_STATE_HOME", L""), L"Fetchwell");
  CreateFolderTree(root);
  return root;
}

}  // namespace fw
