/*
 * Lists the zip backups kept in the folder named after the target folder plus "-Backup", newest
 * first, and decides which of them can be removed. ListBackups gives the list that
 * ReadBackupBuilds fills with build keys; BackupsBeyond needs both the newest-first order and
 * those keys to rank backups. ProductOfBackup tells the product from the folder's executables or
 * else from the backup's entries.
 */
#include "jobs/backups.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "jobs/installed_record.h"

namespace fw {
namespace {

// Gives an empty string when localtime_r cannot convert the seconds; tm_year counts from 1900 and
// tm_mon from zero, hence the additions.
std::wstring LocalTimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&time, &local)) return {};
  return FormatText(L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
}

// "Backup-STAMP.zip" is the first backup of its second, "Backup-STAMP-N.zip"
// the Nth: ordered as made, which plain name order is not ("-" < ".").
std::pair<std::wstring, int> StampAndNumber(const std::wstring& name) {
  // Callers pass only names ending in ".zip", so the last four characters are always that suffix.
  std::wstring stem = name.substr(0, name.size() - 4);  // without ".zip"
  const std::size_t dash = stem.rfind(L'-');
  // The dash must lie past index 6, so the dash of "Backup-" is never read as a counter, and be
  // followed by one to five digits. For example, "Backup-261216134002-2" gives
  // ("Backup-261216134002", 2), while "Backup-261216134002" has its last dash at 6 and gives (the
  // stem, 1).
  if (dash > 6 && dash + 1 < stem.size() &&
      stem.find_first_not_of(L"0123456789", dash + 1) == std::wstring::npos && stem.size() - dash <= 6) {
    return {stem.substr(0, dash), std::stoi(stem.substr(dash + 1))};
  }
  return {stem, 1};
}

}  // namespace

std::vector<BackupInfo> ListBackups(const std::wstring& targetFolder) {
  const std::wstring folder = NormalizePath(targetFolder) + L"-Backup";
  std::vector<BackupInfo> backups;
  for (const std::wstring& name : ListFolderNames(folder)) {
    // Names that IsTemporaryName accepts are skipped along with anything not shaped
    // "Backup-*.zip".
    if (!name.starts_with(L"Backup-") || !name.ends_with(L".zip") || IsTemporaryName(name)) continue;
    BackupInfo backup;
    backup.path = JoinPath(folder, name);
    backup.name = name;
    // A file whose size and time cannot be read is left out of the list.
    if (!GetFileStamp(backup.path, backup.size, backup.madeAtSeconds)) continue;
    backup.madeAt = LocalTimeText(backup.madeAtSeconds);
    backups.push_back(backup);
  }
  // Newest modification second first; backups made within the same second fall back to stamp, then
  // counter, both descending, so "-2" sorts before the first of its second.
  std::sort(backups.begin(), backups.end(), [](const BackupInfo& a, const BackupInfo& b) {
    if (a.madeAtSeconds != b.madeAtSeconds) return a.madeAtSeconds > b.madeAtSeconds;
    const auto [stampA, numberA] = StampAndNumber(a.name);
    const auto [stampB, numberB] = StampAndNumber(b.name);
    return stampA != stampB ? stampA > stampB : numberA > numberB;
  });
  return backups;
}

// A backup whose record cannot be read keeps whatever build and key it had, which are empty when
// it comes straight from ListBackups.
void ReadBackupBuilds(std::vector<BackupInfo>& backups) {
  for (BackupInfo& backup : backups) {
    InstalledRecord record;
    if (ReadBackupRecord(backup.path, record)) {
      backup.build = InstalledBuildText(record);
      backup.buildKey = InstalledBuildKey(record);
    }
  }
}

std::vector<BackupInfo> BackupsBeyond(const std::vector<BackupInfo>& backups, std::size_t keep,
                                      const std::set<std::wstring>& needed,
                                      const std::wstring& installedKey) {
  std::vector<BackupInfo> beyond;
  // kKeepAllBackups is zero, so a keep count of zero removes nothing.
  if (keep == kKeepAllBackups) return beyond;
  // The order in which backups earn their place: the newest of each build,
  // newest first, then the other backups newest first.
  std::vector<std::size_t> order;
  std::vector<std::size_t> repeats;
  std::set<std::wstring> builds;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const std::wstring& key = backups[i].buildKey;
    // Because the list is newest first, the first backup seen with a key is the newest of its
    // build; an empty key never enters `builds`, so each unknown backup ranks as its own build.
    if (key.empty() || builds.insert(key).second) {
      order.push_back(i);
    } else {
      repeats.push_back(i);
    }
  }
  order.insert(order.end(), repeats.begin(), repeats.end());
  std::vector<bool> kept(backups.size(), false);
  // Example: keys A, A, B, C newest first and keep 2 give order 0, 2, 3, 1, so backups 0 and 2 are
  // kept.
  for (std::size_t n = 0; n < order.size() && n < keep; ++n) kept[order[n]] = true;
  // What undoes the last change of build stays whatever the count.
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // Only the first backup, newest first, whose build is unknown or differs from the installed
    // one is kept here; when every backup holds the installed build, none is added.
    if (backups[i].buildKey.empty() || backups[i].buildKey != installedKey) {
      kept[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // The path is normalized before the lookup, so `needed` must hold normalized paths to protect
    // a backup.
    if (!kept[i] && !needed.contains(NormalizePath(backups[i].path))) beyond.push_back(backups[i]);
  }
  return beyond;
}

const ProductInfo* ProductOfBackup(const std::vector<ProductInfo>& products, const std::wstring& folder,
                                   const std::wstring& backupPath) {
  // Products are tried in the order given, and the first whose executable exists in the folder is
  // returned without opening the backup.
  for (const ProductInfo& product : products) {
    if (FileExists(JoinPath(folder, product.exeName))) return &product;
  }
  std::vector<PlannedEntry> entries;
  std::wstring ignored;
  // A backup that CheckZipPackage rejects yields null.
  if (!CheckZipPackage(backupPath, folder, entries, ignored)) return nullptr;
  // Products stay the outer loop, so the order of `products`, not the order of the zip's entries,
  // decides between two matches.
  for (const ProductInfo& product : products) {
    for (const PlannedEntry& entry : entries) {
      if (entry.name == product.exeName) return &product;
    }
  }
  return nullptr;
}

}  // namespace fw
