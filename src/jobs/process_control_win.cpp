#include "jobs/process_control.h"

#include <windows.h>

#include <tlhelp32.h>

#include "common/handles_win.h"
#include "common/paths.h"

namespace fw {
namespace {

constexpr DWORD kImagePathChars = 520;

// File names and folders compare as Windows compares them: ordinal, without case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

std::wstring ImagePath(HANDLE process) {
  wchar_t buffer[kImagePathChars] = {};
  DWORD size = kImagePathChars;
  if (!QueryFullProcessImageNameW(process, 0, buffer, &size)) return {};
  return std::wstring(buffer, size);
}

// True when the open process runs exeName directly from the (normalised) folder.
bool RunsImage(HANDLE process, const std::wstring& exeName, const std::wstring& normalizedFolder) {
  const std::wstring path = ImagePath(process);
  return !path.empty() && SameName(GetFileNamePart(path), exeName) &&
         SameName(GetParentFolder(path), normalizedFolder);
}

// Opens the process with the given rights plus limited query, and only while
// it still runs the product: an id reused by another program is not touched.
// The open handle keeps the id from being reused until it is closed.
UniqueHandle OpenIfSameImage(std::uint32_t pid, DWORD access, const std::wstring& exeName,
                             const std::wstring& folder) {
  if (pid == 0) return UniqueHandle();
  UniqueHandle process(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.IsValid() || !RunsImage(process.Get(), exeName, NormalizePath(folder))) return UniqueHandle();
  return process;
}

// Posts WM_CLOSE to every visible top-level window without an owner that
// belongs to the process; hidden and owned windows (dialogs, tool windows)
// get nothing.
BOOL CALLBACK PostCloseToProcessWindow(HWND window, LPARAM pidPointer) {
  const DWORD pid = *reinterpret_cast<const DWORD*>(pidPointer);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

std::vector<std::uint32_t> FindProcessesByImage(const std::wstring& exeName, const std::wstring& folder) {
  std::vector<std::uint32_t> found;
  const std::wstring normalizedFolder = NormalizePath(folder);
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid()) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (!SameName(entry.szExeFile, exeName)) continue;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // The executable must lie directly in the folder, not below it.
    if (process.IsValid() && SameName(GetParentFolder(ImagePath(process.Get())), normalizedFolder)) {
      found.push_back(entry.th32ProcessID);
    }
  }
  return found;
}

void RequestProcessClose(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder) {
  const UniqueHandle process = OpenIfSameImage(pid, 0, exeName, folder);
  if (!process.IsValid()) return;
  DWORD target = pid;
  EnumWindows(&PostCloseToProcessWindow, reinterpret_cast<LPARAM>(&target));
}

bool ForceProcessEnd(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder) {
  const UniqueHandle process = OpenIfSameImage(pid, SYNCHRONIZE | PROCESS_TERMINATE, exeName, folder);
  return process.IsValid() && TerminateProcess(process.Get(), 1);
}

}  // namespace fw
