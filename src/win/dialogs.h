#pragma once
// The main window's smaller windows: the licences, the choice of a backup to
// restore, and the folder picker. GUI thread only.

#include <windows.h>

#include <string>
#include <vector>

#include "jobs/backups.h"

namespace fw::win {

// The licence notice (dialog 104), modal.
void ShowLicenses(HWND owner);

// The backups of folder, newest first and preselected (dialog 105): the
// chosen one's index, or -1 when the user left.
int ChooseBackup(HWND owner, const std::wstring& folder, const std::vector<BackupInfo>& backups);

// The system's folder picker, opened at start (may be empty): the chosen
// folder, or empty text when the user left it.
std::wstring BrowseForFolder(HWND owner, const std::wstring& title, const std::wstring& start);

}  // namespace fw::win
