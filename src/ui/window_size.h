#pragma once
// The main window's size between runs. Fetchwell keeps no configuration of
// its own, so this is state, kept beside the log in the state folder
// ($XDG_STATE_HOME/Fetchwell/window-size): one line, "WIDTH HEIGHT", in the
// device-independent pixels Qt lays out in.

#include <QSize>
#include <optional>
#include <string>

namespace fw {

// The file in stateFolder, or beside the log file when stateFolder is empty.
std::wstring WindowSizePath(const std::wstring& stateFolder);

// The size kept there; none when there is no file or it holds no sensible size.
std::optional<QSize> ReadWindowSize(const std::wstring& path);

// Keeps the size (written under a temporary name, then renamed). A failure
// is not reported: a size not remembered costs nothing but the default.
void WriteWindowSize(const std::wstring& path, const QSize& size);

}  // namespace fw
