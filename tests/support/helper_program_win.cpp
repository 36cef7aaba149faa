#include "support/helper_program_win.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "common/file_system.h"
#include "common/paths.h"

namespace fwtest {

std::wstring HelperProgram() {
  return fw::JoinPath(fw::GetParentFolder(fw::GetModulePath()), L"fetchwell_test_helper.exe");
}

bool WaitForFile(const std::wstring& path, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!fw::FileExists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace fwtest
