#pragma once
// The user's known folders (desktop, profile, local application data).
// Windows-only.

#include <windows.h>

#include <shlobj.h>

#include <string>

namespace fw {

// The folder's path at any length; empty when the system has none.
std::wstring KnownFolderPath(const KNOWNFOLDERID& id);

}  // namespace fw
