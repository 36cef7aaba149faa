#include "jobs/process_control.h"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "common/handles_win.h"
#include "common/paths.h"

namespace fw {
namespace {

// Where the first try at an image path starts; longer paths get a larger buffer.
constexpr DWORD kFirstImagePathChars = MAX_PATH;
// The longest path Windows knows, with "\\?\" names.
constexpr DWORD kMostImagePathChars = 32768;

// File names and folders compare as Windows compares them: ordinal, without case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

std::wstring ImagePath(HANDLE process) {
  std::vector<wchar_t> buffer(kFirstImagePathChars);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
      return std::wstring(buffer.data(), size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMostImagePathChars) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// True when the open process runs exeName directly from the (normalised) folder.
bool RunsImage(HANDLE process, const std::wstring& exeName, const std::wstring& normalizedFolder) {
  const std::wstring path = ImagePath(process);
  return !path.empty() && SameName(GetFileNamePart(path), exeName) &&
         SameName(GetParentFolder(path), normalizedFolder);
}

// Opens the process with the given rights plus limited query, and only while
// it still runs the product: an id reused by another program is not touched.
// The open handle keeps the id from being reused until it is closed. When it
// is not opened, `failure` says whether the system refused the rights.
UniqueHandle OpenIfSameImage(std::uint32_t pid, DWORD access, const std::wstring& exeName,
                             const std::wstring& folder, ProcessRequest& failure) {
  failure = ProcessRequest::NotSent;
  if (pid == 0) return UniqueHandle();
  UniqueHandle process(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.IsValid()) {
    if (GetLastError() == ERROR_ACCESS_DENIED) failure = ProcessRequest::Denied;
    return UniqueHandle();
  }
  if (!RunsImage(process.Get(), exeName, NormalizePath(folder))) return UniqueHandle();
  return process;
}

struct CloseRequest {
  DWORD pid;
  bool denied;  // a window refused the message: the process runs elevated
};

// Posts WM_CLOSE to every visible top-level window without an owner that
// belongs to the process; hidden and owned windows (dialogs, tool windows)
// get nothing.
BOOL CALLBACK PostCloseToProcessWindow(HWND window, LPARAM requestPointer) {
  auto* request = reinterpret_cast<CloseRequest*>(requestPointer);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == request->pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
    // The system keeps a program from posting to the windows of one with
    // higher rights.
    if (!PostMessageW(window, WM_CLOSE, 0, 0) && GetLastError() == ERROR_ACCESS_DENIED)
      request->denied = true;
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

ProcessRequest RequestProcessClose(std::uint32_t pid, const std::wstring& exeName,
                                   const std::wstring& folder) {
  ProcessRequest failure = ProcessRequest::NotSent;
  const UniqueHandle process = OpenIfSameImage(pid, 0, exeName, folder, failure);
  if (!process.IsValid()) return failure;
  CloseRequest request{pid, false};
  EnumWindows(&PostCloseToProcessWindow, reinterpret_cast<LPARAM>(&request));
  return request.denied ? ProcessRequest::Denied : ProcessRequest::Sent;
}

ProcessRequest ForceProcessEnd(std::uint32_t pid, const std::wstring& exeName, const std::wstring& folder) {
  ProcessRequest failure = ProcessRequest::NotSent;
  const UniqueHandle process =
      OpenIfSameImage(pid, SYNCHRONIZE | PROCESS_TERMINATE, exeName, folder, failure);
  if (!process.IsValid()) return failure;
  // Windows answers "access denied" to ending a process that has ended, too.
  const auto ended = [&process] { return WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0; };
  if (ended()) return ProcessRequest::NotSent;
  if (TerminateProcess(process.Get(), 1)) return ProcessRequest::Sent;
  const DWORD error = GetLastError();
  if (ended()) return ProcessRequest::NotSent;
  return error == ERROR_ACCESS_DENIED ? ProcessRequest::Denied : ProcessRequest::NotSent;
}

}  // namespace fw
