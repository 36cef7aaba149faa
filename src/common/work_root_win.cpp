#include "common/work_root.h"

#include <windows.h>

#include "common/file_system.h"
#include "common/paths.h"

namespace fw {

std::wstring GetWorkRoot() {
  // The user's own temporary folder; an unreadable one leaves the text empty
  // and the root relative, which later writes report.
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  const std::wstring temp = length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
  const std::wstring root = JoinPath(temp, L"FetchwellV2");
  CreateFolderTree(root);
  return root;
}

}  // namespace fw
