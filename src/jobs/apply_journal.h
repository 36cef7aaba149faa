#pragma once
// The apply journal: what a job is about to do to an installation folder,
// on disk before it does it, so that a run that dies half-way can be settled
// by the next start. One journal per folder, in the journals folder beside
// the locks, named by the folder's key. Written under a temporary name,
// flushed, then renamed, so a journal is always whole.

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

enum class JournalKind { Update, Install, Restore };

enum class JournalPhase {
  Preparing,  // the installation is untouched; a backup or downloads may be under way
  Applying,   // packages are being written into the installation
  Applied,    // every package is in place; what is left cannot make a mix
};

// A package to lay over the installation, kept for finishing an update
// forward when there is no backup to go back to.
struct JournalPackage {
  std::wstring path;  // the verified local file, in Fetchwell's private folder
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;  // seconds; size and time tell that it is still the verified file
};

struct ApplyJournal {
  JournalKind kind = JournalKind::Update;
  JournalPhase phase = JournalPhase::Preparing;
  std::wstring folder;        // the installation folder as the job was given it
  bool folderExisted = true;  // install: whether the folder stood there before
  std::wstring backupPath;    // update: the finished backup zip; empty when none
  std::wstring backupFolder;  // where the backup is (or was to be) written
  std::vector<JournalPackage> packages;
  std::wstring updaterSource;  // the updater the job copies into the folder after the packages
  std::uint64_t updaterSize = 0;
  std::int64_t updaterModifiedTime = 0;  // with the size: still the file the job meant to copy
  // Paths relative to the folder, "/" between components.
  std::vector<std::wstring> replacedFiles;   // files that stood there before and may be replaced
  std::vector<std::wstring> createdFiles;    // files that did not exist before
  std::vector<std::wstring> createdFolders;  // folders that did not exist before, parents first
  // A restore lists here what the backup does not hold: those files and
  // (when empty) folders go, so that the folder ends as the backup.
  // Entries written under temporary names beside their targets while the
  // packages still downloaded; whatever of them is still there goes.
  std::vector<std::wstring> stagedFiles;
};

// Where the journal of the folder with this key lives below Fetchwell's state folder.
std::wstring JournalPathForKey(const std::wstring& stateFolder, const std::wstring& key);
// The key of the folder a journal belongs to, from its path.
std::wstring KeyOfJournalPath(const std::wstring& journalPath);
// Every journal below the state folder.
std::vector<std::wstring> ListJournals(const std::wstring& stateFolder);

// False, with the error a job shows, when the folder the journal at path
// goes into is not Fetchwell's own (a link, or anything but a folder): then
// nothing in it is read, written or removed.
bool CheckJournalFolder(const std::wstring& journalPath, std::wstring& error);

// Writes the journal durably (temporary name, flush, rename, folder flush).
// False with error set when it cannot.
bool WriteJournal(const std::wstring& path, const ApplyJournal& journal, std::wstring& error);
// False when there is none or it cannot be read as one (error says which).
bool ReadJournal(const std::wstring& path, ApplyJournal& journal, std::wstring& error);
// Removes the journal; a missing one is no error.
void RemoveJournal(const std::wstring& path);
// Renames a journal that must not be obeyed out of the way (it is no longer
// listed, and kept for whoever wants to look at it). Returns its new path.
std::wstring SetJournalAside(const std::wstring& path);
// Whether a name from a journal is a path below its folder: relative, with
// no empty, "." or ".." component.
bool IsJournalNameBelowFolder(std::wstring_view name);
// Removes the journals and locks folders when nothing is in them, so a
// finished run leaves nothing of its own behind.
void RemoveEmptyStateFolders(const std::wstring& stateFolder);

}  // namespace fw
