#pragma once
// The backups an update leaves beside an installation ("FOLDER-Backup/
// Backup-YYMMDDhhmmss.zip"), as the restore action offers them.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "repo/repo_types.h"

namespace fw {

// Backups kept per folder when neither the settings nor the command line say.
constexpr std::size_t kDefaultBackupsKept = 3;
// A count of backups to keep that stands for all of them: none is removed.
constexpr std::size_t kKeepAllBackups = 0;

struct BackupInfo {
  std::wstring path;
  std::wstring name;    // "Backup-261216134002.zip"
  std::wstring madeAt;  // local time, "YYYY-MM-DD hh:mm:ss"
  std::int64_t madeAtSeconds = 0;
  std::uint64_t size = 0;
  // What the backup holds, from the installation record inside it ("V12,
  // build 2026-12-01"); empty when it holds none (an older installation) or
  // it was not read (ReadBackupBuilds).
  std::wstring build;
  // Which build it is (InstalledBuildKey), filled with `build`; empty when not known.
  std::wstring buildKey;
};

// The backups beside the folder, newest first; empty when there are none.
std::vector<BackupInfo> ListBackups(const std::wstring& targetFolder);

// Fills in each backup's build from the record inside it (opens every zip:
// for the lists a user reads, not for a check made at every redraw).
void ReadBackupBuilds(std::vector<BackupInfo>& backups);

// The backups of a list (newest first, builds read) that go when `keep`
// are kept. Backups are kept so that a change can be undone: the newest
// backup of each build goes before a second one of any build, and the
// newest backup of a build other than the installed one (installedKey,
// InstalledBuildKey) always stays, even beyond `keep`. A backup whose
// build is not known counts as a build of its own. Those whose path is in
// `needed` (a journal or a job still relies on them) stay too. None with
// kKeepAllBackups.
std::vector<BackupInfo> BackupsBeyond(const std::vector<BackupInfo>& backups, std::size_t keep,
                                      const std::set<std::wstring>& needed, const std::wstring& installedKey);

// The product whose executable the folder holds, or else the backup holds
// (a folder emptied by a failed update); null when neither tells.
const ProductInfo* ProductOfBackup(const std::vector<ProductInfo>& products, const std::wstring& folder,
                                   const std::wstring& backupPath);

}  // namespace fw
