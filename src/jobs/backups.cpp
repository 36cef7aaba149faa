#include "jobs/backups.h"

#include <algorithm>
#include <ctime>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw {
namespace {

std::wstring LocalTimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&time, &local)) return {};
  return FormatText(L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::vector<BackupInfo> ListBackups(const std::wstring& targetFolder) {
  const std::wstring folder = NormalizePath(targetFolder) + L"-Backup";
  std::vector<BackupInfo> backups;
  for (const std::wstring& name : ListFolderNames(folder)) {
    if (!name.starts_with(L"Backup-") || !name.ends_with(L".zip") || IsTemporaryName(name)) continue;
    BackupInfo backup;
    backup.path = JoinPath(folder, name);
    backup.name = name;
    if (!GetFileStamp(backup.path, backup.size, backup.madeAtSeconds)) continue;
    backup.madeAt = LocalTimeText(backup.madeAtSeconds);
    backups.push_back(backup);
  }
  std::sort(backups.begin(), backups.end(), [](const BackupInfo& a, const BackupInfo& b) {
    return a.madeAtSeconds != b.madeAtSeconds ? a.madeAtSeconds > b.madeAtSeconds : a.name > b.name;
  });
  return backups;
}

const ProductInfo* ProductOfBackup(const std::vector<ProductInfo>& products, const std::wstring& folder,
                                   const std::wstring& backupPath) {
  for (const ProductInfo& product : products) {
    if (FileExists(JoinPath(folder, product.exeName))) return &product;
  }
  std::vector<PlannedEntry> entries;
  std::wstring ignored;
  if (!CheckZipPackage(backupPath, folder, entries, ignored)) return nullptr;
  for (const ProductInfo& product : products) {
    for (const PlannedEntry& entry : entries) {
      if (entry.name == product.exeName) return &product;
    }
  }
  return nullptr;
}

}  // namespace fw
