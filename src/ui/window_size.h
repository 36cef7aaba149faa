#pragma once
// The main window's size between runs, for each scale factor. Fetchwell
// keeps no configuration of its own, so this is state, kept beside the log
// in the state folder ($XDG_STATE_HOME/Fetchwell/window-size): one line
// "SCALE WIDTH HEIGHT" per scale factor, in the device-independent pixels Qt
// lays out in (choice/window_place.h reads and writes the lines).

#include <QSize>
#include <optional>
#include <string>

namespace fw {

// The file in stateFolder, or beside the log file when stateFolder is empty.
std::wstring WindowSizePath(const std::wstring& stateFolder);

// The size kept there for this scale factor; none when there is none or it
// is no sensible size.
std::optional<QSize> ReadWindowSize(const std::wstring& path, double scale);

// Keeps the size for this scale factor, those of others as they were
// (written under a temporary name, then renamed). A failure is not
// reported: a size not remembered costs nothing but the default.
void WriteWindowSize(const std::wstring& path, double scale, const QSize& size);

}  // namespace fw
