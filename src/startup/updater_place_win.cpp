#include <windows.h>

#include "common/long_path_win.h"
#include "startup/updater_place.h"

namespace fw {

// No package manager's records are consulted on Windows; a read-only file
// is one its owner did not mean to be replaced.
std::wstring SystemOwnedUpdaterReason(const std::wstring& executablePath) {
  const DWORD attributes = GetFileAttributesW(LongPath(executablePath).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return L"it is read-only";
  }
  return {};
}

}  // namespace fw
