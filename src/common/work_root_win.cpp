#include "common/work_root.h"

#include <windows.h>

#include "common/file_system.h"
#include "common/paths.h"

namespace fw {
namespace {

// The user's temporary folder, however long. GetTempPathW answers at most
// MAX_PATH characters (Wine: nothing at all beyond them); a longer TMP or
// TEMP is then read the way the system reads them.
std::wstring TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length > 0 && length <= MAX_PATH + 1) return std::wstring(buffer, length);
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    const std::wstring value = GetEnvironmentText(name);
    if (IsAbsolutePath(value)) return NormalizePath(value);
  }
  return {};
}

}  // namespace

std::wstring GetWorkRoot() {
  // An unreadable temporary folder leaves the root relative, which later
  // writes report.
  const std::wstring root = JoinPath(TemporaryFolder(), L"FetchwellV2");
  CreateFolderTree(root);
  return root;
}

std::wstring GetStateRoot() {
  const std::wstring root = JoinPath(GetXdgBaseFolder("XDG_STATE_HOME", L""), L"Fetchwell");
  CreateFolderTree(root);
  return root;
}

std::wstring GetUserStateFolder() { return GetStateRoot(); }

}  // namespace fw
