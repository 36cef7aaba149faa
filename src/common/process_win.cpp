#include "common/process.h"

#include <windows.h>

#include <vector>

#include "common/command_line.h"
#include "common/handles_win.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {

namespace {

// Starts the program unelevated with our rights and no inherited handles;
// false with error set.
bool CreateChild(const std::wstring& programPath, const std::wstring& argumentText,
                 const std::wstring& workingFolder, PROCESS_INFORMATION& created, std::wstring& error) {
  std::wstring commandLine = QuoteArgument(programPath);
  if (!argumentText.empty()) commandLine += L" " + argumentText;
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(programPath.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &created)) {
    const std::uint32_t code = LastSystemError();
    error = L"Failed to start: " + programPath + L" - " + SystemErrorText(code);
    return false;
  }
  CloseHandle(created.hThread);
  return true;
}

// The NTSTATUS error class: an unhandled exception, a DLL not found, a stack overrun.
constexpr DWORD kErrorSeverity = 0xC0000000;
// Ctrl+C ends a console program with this: the user's act, not a crash.
constexpr DWORD kControlCExit = 0xC000013A;

}  // namespace

bool LaunchProcess(const std::wstring& programPath, const std::wstring& argumentText,
                   const std::wstring& workingFolder, std::wstring& error) {
  PROCESS_INFORMATION created{};
  if (!CreateChild(programPath, argumentText, workingFolder, created, error)) return false;
  // The child is neither waited for nor watched.
  CloseHandle(created.hProcess);
  return true;
}

bool StartAndWatchProcess(const std::wstring& programPath, const std::wstring& workingFolder, int watchMs,
                          StartWatch& watch, std::wstring& error) {
  watch = {};
  PROCESS_INFORMATION created{};
  if (!CreateChild(programPath, L"", workingFolder, created, error)) return false;
  const UniqueHandle process(created.hProcess);
  DWORD code = 0;
  if (WaitForSingleObject(process.Get(), watchMs > 0 ? static_cast<DWORD>(watchMs) : 0) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.Get(), &code))
    return true;
  watch.ended = true;
  watch.exitCode = code;
  watch.abnormal = (code & kErrorSeverity) == kErrorSeverity && code != kControlCExit;
  watch.how = watch.abnormal ? FormatText(L"ended with exception code 0x%08X", code)
                             : FormatText(L"exited with code %u", code);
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
