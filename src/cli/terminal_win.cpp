// The console on Windows: colours need virtual-terminal processing, which
// is switched on for the console the first time colours are asked for, and
// UTF-8 output needs the console's output code page. The console is shared
// with the program that started the tool, so both are put back at the end.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "cli/terminal.h"
#include "common/text.h"

namespace fw {
namespace {

HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

// The output code page found at the start; 0 while it is unchanged.
std::atomic<UINT> savedOutputCodePage{0};

struct SavedMode {
  HANDLE console;
  DWORD mode;
};
std::mutex savedModesMutex;
std::vector<SavedMode> savedModes;  // modes found before virtual-terminal processing was switched on

}  // namespace

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool WantsColour(std::FILE* stream) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  const HANDLE console = ConsoleOf(stream);
  const std::lock_guard lock(savedModesMutex);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 cannot show the escapes: plain text there.
  if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  savedModes.push_back({console, mode});
  return true;
}

void PrepareTerminal() {
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) savedOutputCodePage = codePage;
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(RestoreTerminal); });
}

void RestoreTerminal() {
  // Text still buffered was written for UTF-8 and the escapes: out it goes first.
  std::fflush(nullptr);
  if (const UINT codePage = savedOutputCodePage.exchange(0)) SetConsoleOutputCP(codePage);
  const std::lock_guard lock(savedModesMutex);
  // Last change first, so a console switched twice ends as it began.
  for (auto saved = savedModes.rbegin(); saved != savedModes.rend(); ++saved) {
    SetConsoleMode(saved->console, saved->mode);
  }
  savedModes.clear();
}

void WriteTerminalText(std::FILE* stream, std::string_view utf8) {
  const HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
    return;
  }
  std::fflush(stream);  // anything written through the stream comes first
  const std::wstring text = Utf8ToWide(utf8);
  constexpr std::size_t kChunk = 8192;
  for (std::size_t done = 0; done < text.size();) {
    const auto size = static_cast<DWORD>(std::min(kChunk, text.size() - done));
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, size, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace fw
