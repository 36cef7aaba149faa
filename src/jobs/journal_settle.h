#pragma once
// Settling what a run that died left behind, before anything else touches
// the folder, and undoing a job that failed after its first write. The rule:
// an update or install that had not finished writing its packages goes back
// to exactly the old tree (an update from its backup and the journal's
// lists, an install by removing what it wrote); one whose packages were all
// written keeps the new tree. An update without a backup to go back to is
// finished forward from its verified packages instead. Leftover temporary
// files of the pattern go in every case.
//
// A journal is obeyed only when it could have been written by Fetchwell for
// its folder: names below the folder, the folder the key was made from, the
// backup beside it, packages in Fetchwell's own folders. Any other journal is
// set aside (renamed, reported) and changes nothing.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "jobs/apply_journal.h"

namespace fw {

using SettleLogFn = std::function<void(const std::wstring& line)>;

// Where a settle may take files from besides the folder and its backups.
struct SettleTrust {
  std::vector<std::wstring> packageFolders;  // the download cache and the work folders
  std::wstring updaterPath;                  // the updater this program copies into installations
};

// This program's trust with this state folder: its download cache, its work
// root, and updaterPath (empty: the running executable).
SettleTrust DefaultSettleTrust(const std::wstring& stateFolder, const std::wstring& updaterPath = {});

enum class SettleResult {
  Settled,   // the folder is the old or the new tree; the journal is gone
  Failed,    // the folder could not be brought to either; the journal stays for the next try
  SetAside,  // the journal failed a check: nothing was done, it was renamed and reported
};

// Settles one journal. The caller holds the folder's lock. Logs what it
// found and what it did (on failure, how to restore by hand).
SettleResult SettleJournal(const std::wstring& journalPath, const SettleTrust& trust, const SettleLogFn& log);

// At start-up: settles every journal below the state folder whose folder no
// running Fetchwell holds. Returns how many it looked at.
int SettleInterruptedJobs(const std::wstring& stateFolder, const SettleLogFn& log, const SettleTrust& trust);
int SettleInterruptedJobs(const std::wstring& stateFolder, const SettleLogFn& log);

// What a rollback did.
struct RollbackCount {
  std::size_t restored = 0;  // files brought back from the backup
  std::size_t removed = 0;   // files the job had created, removed again
};

// Takes the folder back to the tree the journal's job began with: an update
// from its backup, an install by removing what it created. False with error
// set when that cannot be finished (an update without a backup cannot be
// rolled back); the journal must then be kept for the next start.
bool RollBack(const ApplyJournal& journal, RollbackCount& count, std::wstring& error);

// Lays a backup over the folder with its exact modes, the installation
// record last: until every other file is in place and `beforeRecord` has
// run, the folder holds no record, so it never names a build its files are
// not. False with error at the first entry that cannot be written.
bool ExtractBackupRecordLast(const std::wstring& backupPath, const std::wstring& folder,
                             const ZipEntryProgressFn& progress, const std::function<void()>& beforeRecord,
                             std::wstring& error);

// Removes the journal's staged files that are still there; returns how many.
int RemoveStagedFiles(const ApplyJournal& journal);

}  // namespace fw
