#pragma once
// The backups an update leaves beside an installation ("FOLDER-Backup/
// Backup-YYMMDDhhmmss.zip"), as the restore action offers them.

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace fw
