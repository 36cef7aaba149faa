#include "common/process.h"

#include <windows.h>

#include <vector>

#include "common/command_line.h"
#include "common/handles_win.h"
#include "common/system_error.h"

namespace fw {

bool LaunchProcess(const std::wstring& programPath, const std::wstring& argumentText,
                   const std::wstring& workingFolder, std::wstring& error) {
  std::wstring commandLine = QuoteArgument(programPath);
  if (!argumentText.empty()) commandLine += L" " + argumentText;
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  // Not inherited handles, no creation flags: the child runs with our rights, unelevated.
  if (!CreateProcessW(programPath.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &created)) {
    const std::uint32_t code = LastSystemError();
    error = L"Failed to start: " + programPath + L" - " + SystemErrorText(code);
    return false;
  }
  // The child is neither waited for nor watched.
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return true;
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool IsProcessRunning(std::uint32_t pid) {
  if (pid == 0) return false;
  // A process that cannot be opened (gone, or access denied) counts as not running.
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.IsValid() && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

bool WaitForProcessExit(std::uint32_t pid, int timeoutMs) {
  if (pid == 0) return true;
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.IsValid()) return true;  // already gone
  const DWORD wait = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
  return WaitForSingleObject(process.Get(), wait) == WAIT_OBJECT_0;
}

}  // namespace fw
