#pragma once
// Desktop launchers for installed products (freedesktop Desktop Entry files on
// Linux). All functions are safe on any thread.

#include <string>

namespace fw {

// The current user's desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs in
// the XDG config folder, else ~/Desktop. Empty text when no home is known.
std::wstring GetDesktopFolder();

// One Exec argument quoted by the Desktop Entry rules (quoting, then the
// string-value escapes), so any folder name stays a single literal argument.
std::wstring QuoteDesktopExecArgument(const std::wstring& argument);

// Writes a launcher for exePath at linkPath: Name = title, Comment =
// description, Path = workingFolder, mode 0755. The file is written under a
// temporary name and renamed, so an existing launcher is replaced whole or not
// at all. On failure sets error to "Failed to create shortcut - " + system text.
bool CreateShortcut(const std::wstring& exePath, const std::wstring& workingFolder,
                    const std::wstring& linkPath, const std::wstring& title, const std::wstring& description,
                    std::wstring& error);

// The launcher file's extension on this platform (".desktop").
extern const wchar_t* const kShortcutExtension;

}  // namespace fw
