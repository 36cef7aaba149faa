// The administrator's settings file as anyone who can write it (or a broken
// editor) may leave it. A file that is accepted yields only what the reader
// promises: HTTPS servers as base URLs, a backup count in range, a proxy
// without a user name or password; its report is lines without control
// characters; a refused file is refused with the file's name and a reason.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz_check.h"
#include "startup/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::wstring path = L"/etc/fetchwell/fetchwell.conf";
  fw::AdminSettings settings;
  std::wstring error;
  if (!fw::ParseSettings(text, path, settings, error)) {
    FUZZ_CHECK(error.starts_with(path + L", line ") || error.starts_with(path + L": "));
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(settings.path == path);
  for (const std::wstring& server : settings.servers) {
    // The scheme keeps the letter case it was typed in; curl reads it without.
    FUZZ_CHECK(fw::ToLower(server).starts_with(L"https://") && server.size() > 9 && server.back() == L'/');
    FUZZ_CHECK(server.find_first_of(L" \t\r\n") == std::wstring::npos);
  }
  if (settings.backupsKept) {
    FUZZ_CHECK(*settings.backupsKept == fw::kKeepAllBackups ||
               (*settings.backupsKept >= 1 && *settings.backupsKept <= 1000));
  }
  if (!settings.proxy.empty() && !fw::EqualsIgnoringCase(settings.proxy, L"none")) {
    const std::wstring lower = fw::ToLower(settings.proxy);
    FUZZ_CHECK(lower.starts_with(L"http://") || lower.starts_with(L"https://"));
    const std::wstring authority = settings.proxy.substr(settings.proxy.find(L"//") + 2);
    FUZZ_CHECK(authority.substr(0, authority.find(L'/')).find(L'@') == std::wstring::npos);
  }
  for (const std::wstring& line : fw::SettingsReport(settings)) {
    for (const wchar_t c : line) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  }
  return 0;
}
