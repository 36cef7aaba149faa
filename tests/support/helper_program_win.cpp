/*
 * Locates the helper executable in the running test program's folder and reads files the helper
 * publishes, polling every 20 ms until they have content or the deadline passes.
 */
#include "support/helper_program_win.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"

namespace fwtest {

std::wstring HelperProgram() {
  return fw::JoinPath(fw::GetParentFolder(fw::GetModulePath()), L"fetchwell_test_helper.exe");
}

std::string ReadWhenWritten(const std::wstring& path, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string content;
    // Empty content counts as not yet written, so a file the helper wrote empty reads as a
    // time-out.
    if (fw::ReadFileBytes(path, content) && !content.empty()) return content;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace fwtest
