#pragma once
// The folder picker, behind a seam so tests can answer it.

#include <functional>
#include <string>

class QWidget;

namespace fw {

// Modal folder picker opened at initialFolder (or without a preselected
// folder when it is empty). Returns the chosen folder normalised, empty text
// when cancelled. GUI thread only.
std::wstring BrowseForFolder(QWidget* owner, const std::wstring& title, const std::wstring& initialFolder);

// Test seam: while set, BrowseForFolder calls it instead of showing the
// picker (arguments: title, initial folder) and normalises what it returns.
using BrowseForFolderHook = std::function<std::wstring(const std::wstring&, const std::wstring&)>;
void SetBrowseForFolderHook(BrowseForFolderHook hook);

}  // namespace fw
