#include "common/system_error.h"

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace fw {

std::wstring SystemErrorText(std::uint32_t code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::wstring text = message ? Trim(Utf8ToWide(message)) : std::wstring();
  if (text.rfind(L"Unknown error", 0) == 0) text.clear();
  return FormatText(L"%s (code %lu)", text, code);
}

std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }

}  // namespace fw
