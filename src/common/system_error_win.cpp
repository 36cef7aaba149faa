/*
 * Gets the Windows message text for an error code. FormatMessageW allocates the buffer, a
 * unique_ptr with LocalFreeDeleter frees it on every path, and the trimmed text is placed before
 * the code.
 */
#include "common/system_error.h"

#include <windows.h>

#include <memory>

#include "common/text.h"

namespace fw {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* buffer) const { LocalFree(buffer); }
};

}  // namespace

std::wstring SystemErrorText(std::uint32_t code) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  // raw stays null when FormatMessageW fails, and unique_ptr does not call its deleter for null.
  const std::unique_ptr<wchar_t, LocalFreeDeleter> buffer(raw);
  // System messages end with CR LF.
  const std::wstring message =
      length && buffer ? Trim(std::wstring_view(buffer.get(), length)) : std::wstring();
  return FormatText(L"%s (code %lu)", message, code);
}

std::uint32_t LastSystemError() { return GetLastError(); }

}  // namespace fw
