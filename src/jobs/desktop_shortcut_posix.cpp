#include "jobs/desktop_shortcut.h"

#include <fstream>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {

const wchar_t* const kShortcutExtension = L".desktop";

namespace {

// The escapes of a Desktop Entry string value; a raw line break would end the value.
std::wstring EscapeDesktopString(const std::wstring& text) {
  std::wstring escaped;
  for (const wchar_t c : text) {
    switch (c) {
      case L'\\':
        escaped += L"\\\\";
        break;
      case L'\n':
        escaped += L"\\n";
        break;
      case L'\r':
        escaped += L"\\r";
        break;
      case L'\t':
        escaped += L"\\t";
        break;
      default:
        escaped += c;
    }
  }
  // A leading blank would be dropped by readers.
  if (!escaped.empty() && escaped.front() == L' ') escaped.replace(0, 1, L"\\s");
  return escaped;
}

// The shell-quoted value of XDG_DESKTOP_DIR="..." as xdg-user-dirs writes it:
// "$HOME/..." or an absolute path. Empty when the line holds something else.
std::wstring ParseUserDir(std::string value, const std::wstring& home) {
  if (value.size() < 2 || value.front() != '"') return {};
  std::string inner;
  bool closed = false;
  for (size_t i = 1; i < value.size() && !closed; ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      inner += value[++i];
    } else if (value[i] == '"') {
      closed = true;
    } else {
      inner += value[i];
    }
  }
  if (!closed) return {};
  if (inner.rfind("$HOME", 0) == 0) {
    const std::string rest = inner.substr(5);
    if (!rest.empty() && rest.front() != '/') return {};
    return NormalizePath(home + SystemBytesToWide(rest));
  }
  if (!inner.empty() && inner.front() == '/') return NormalizePath(SystemBytesToWide(inner));
  return {};
}

// The icon a product ships beside its executable (named after it, or in an
// "icons" folder), so that its launcher does not show a generic one. Empty
// when it ships none.
std::wstring ProductIconFor(const std::wstring& exePath) {
  const std::wstring folder = GetParentFolder(exePath);
  const std::wstring name = GetFileNamePart(exePath);
  for (const std::wstring& place : {folder, JoinPath(folder, L"icons")}) {
    for (const wchar_t* extension : {L".svg", L".png", L".xpm"}) {
      const std::wstring candidate = JoinPath(place, name + extension);
      if (FileExists(candidate)) return candidate;
    }
  }
  return {};
}

}  // namespace

std::wstring GetDesktopFolder() {
  const std::wstring home = NormalizePath(GetHomeFolder());
  if (home.empty()) return {};
  std::ifstream dirs(
      WideToSystemBytes(JoinPath(GetXdgBaseFolder("XDG_CONFIG_HOME", L".config"), L"user-dirs.dirs")));
  std::string line;
  std::wstring desktop;
  while (std::getline(dirs, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 16, "XDG_DESKTOP_DIR=") != 0) continue;
    desktop = ParseUserDir(line.substr(start + 16), home);
  }
  // A desktop set to the home folder itself means "no desktop" to xdg-user-dirs,
  // but launchers there still work; keep it.
  return desktop.empty() ? JoinPath(home, L"Desktop") : desktop;
}

std::wstring QuoteDesktopExecArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  for (const wchar_t c : argument) {
    if (c == L'"' || c == L'`' || c == L'$' || c == L'\\') quoted += L'\\';
    // Field codes start with "%"; a literal one is doubled.
    if (c == L'%') quoted += L'%';
    quoted += c;
  }
  quoted += L'"';
  return EscapeDesktopString(quoted);
}

bool CreateShortcut(const std::wstring& exePath, const std::wstring& workingFolder,
                    const std::wstring& linkPath, const std::wstring& title, const std::wstring& description,
                    std::wstring& error) {
  // A desktop entry is UTF-8 text: a path it cannot spell would start another file.
  for (const std::wstring* path : {&exePath, &workingFolder}) {
    if (HoldsRawBytes(*path)) {
      error = L"Failed to create shortcut - The folder name is not valid UTF-8: " +
              EscapeControlCharacters(*path);
      return false;
    }
  }
  std::wstring entry = L"[Desktop Entry]\n";
  entry += L"Type=Application\n";
  entry += L"Name=" + EscapeDesktopString(title) + L"\n";
  entry += L"Comment=" + EscapeDesktopString(description) + L"\n";
  entry += L"Exec=" + QuoteDesktopExecArgument(exePath) + L"\n";
  entry += L"Path=" + EscapeDesktopString(workingFolder) + L"\n";
  const std::wstring icon = ProductIconFor(exePath);
  if (!icon.empty() && !HoldsRawBytes(icon)) entry += L"Icon=" + EscapeDesktopString(icon) + L"\n";
  entry += L"Terminal=false\n";
  std::uint32_t code = 0;
  if (!WriteFileReplacing(linkPath, WideToUtf8(entry), 0755, code)) {
    error = L"Failed to create shortcut - " + SystemErrorText(code);
    return false;
  }
  return true;
}

}  // namespace fw
