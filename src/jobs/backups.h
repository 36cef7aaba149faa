#pragma once
// The backups an update leaves beside an installation ("FOLDER-Backup/
// Backup-YYMMDDhhmmss.zip"), as the restore action offers them.

#include <cstdint>
#include <string>
#include <vector>

#include "repo/repo_types.h"

namespace fw {

struct BackupInfo {
  std::wstring path;
  std::wstring name;    // "Backup-261216134002.zip"
  std::wstring madeAt;  // local time, "YYYY-MM-DD hh:mm:ss"
  std::int64_t madeAtSeconds = 0;
  std::uint64_t size = 0;
};

// The backups beside the folder, newest first; empty when there are none.
std::vector<BackupInfo> ListBackups(const std::wstring& targetFolder);

// The product whose executable the folder holds, or else the backup holds
// (a folder emptied by a failed update); null when neither tells.
const ProductInfo* ProductOfBackup(const std::vector<ProductInfo>& products, const std::wstring& folder,
                                   const std::wstring& backupPath);

}  // namespace fw
