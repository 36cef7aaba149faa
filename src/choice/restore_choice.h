#pragma once
// What a restore from the window is made from: the request and the question
// asked before it runs. Pure; safe on any thread.

#include <string>
#include <vector>

#include "jobs/backups.h"
#include "jobs/update_job.h"
#include "repo/repo_types.h"

namespace fw {

// The job that brings the folder back to exactly what the backup holds.
JobRequest MakeRestoreRequest(const ProductInfo& product, const std::wstring& folder,
                              const BackupInfo& backup);

// "Restore FOLDER to the backup NAME of DATE?" and what that removes.
std::wstring BuildRestoreConfirmationText(const std::wstring& folder, const BackupInfo& backup);

// One line of the backup list: "2026-12-16 13:40:02   Backup-261216134002.zip   143.2 MB".
std::wstring BackupItemText(const BackupInfo& backup);

}  // namespace fw
