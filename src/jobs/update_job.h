#pragma once
// UpdateJob: one update or install, carried out step by step on a worker
// thread. It never touches a window: log lines, progress, questions and
// warnings all go through IJobSink.
//
// Threads: the window thread builds the job, starts a worker running
// JobWorkerProc, may set cancelRequested at any time, and reads
// restartRequired only after the worker has ended. Everything else belongs to
// the worker while it runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/zip_reader.h"
#include "common/folder_tree.h"
#include "jobs/apply_journal.h"
#include "jobs/backups.h"
#include "jobs/download_cache.h"
#include "jobs/folder_lock.h"
#include "jobs/job_sink.h"
#include "jobs/journal_settle.h"
#include "jobs/vc_runtime.h"
#include "net/http_client.h"
#include "repo/repo_types.h"
#include "signing/release_manifest.h"

namespace fw {

struct PlannedTree;

enum class JobKind {
  Install,  // into a new or empty folder
  Update,   // targetFolder in place
  Restore,  // targetFolder back to exactly what restoreFrom holds; no package is used
};

// What to do, as the window chose it. The job keeps its own copy.
struct JobRequest {
  JobKind kind = JobKind::Update;
  std::wstring targetFolder;
  ProductInfo product;    // id, displayName and exeName are used
  VersionInfo version;    // only label is used (header line)
  bool beta = false;      // only changes the header line
  BuildInfo application;  // always present
  bool hasResources = false;
  BuildInfo resources;
  bool hasExt = false;
  BuildInfo ext;
  bool hasMachineConfig = false;  // install only
  BuildInfo machineConfig;
  bool createDesktopShortcut = true;  // install only
  bool runWhenFinished = true;
  std::wstring restoreFrom;  // JobKind::Restore: the backup zip
};

// What the job takes from its surroundings; the defaults are the real ones.
// Tests shorten the waits and replace the clock and the runtime platform.
struct JobEnvironment {
  int closeWaitMs = 15000;                  // per process, after the polite close request
  int forcedCloseWaitMs = 5000;             // per process, after forcing it
  int afterClosePauseMs = 1000;             // lets the system release the closed program's files
  std::function<std::uint64_t()> tickMs;    // monotonic milliseconds; empty: steady clock
  std::wstring updaterPath;                 // the updater to copy; empty: the running executable
  IVcRuntimePlatform* vcRuntime = nullptr;  // not owned; null: this platform's own
  // Where the folder locks and apply journals live; empty: Fetchwell's work root.
  std::wstring stateFolder;
  // Where packages are kept between runs; empty: "downloads" in the state folder.
  std::wstring downloadCache;
  CacheLimits cacheLimits;
  // Backups kept beside the folder after a successful update or restore
  // (the newest; kKeepAllBackups keeps every one).
  std::size_t backupsKept = kDefaultBackupsKept;
  // How long the program started after the job is watched for a crash
  // (0: started without watching). A crash in that time marks the build bad.
  int verifyStartMs = 0;
  // Where the marks of bad builds are kept; empty: the user's state folder.
  std::wstring badBuildsFolder;
};

// The environment with its empty folders filled in with the real ones.
JobEnvironment ResolvedEnvironment(const JobEnvironment& environment);

class UpdateJob {
 public:
  // client and sink are not owned and must outlive the job's run.
  UpdateJob(const HttpClient* client, JobRequest request, IJobSink* sink);
  ~UpdateJob();
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  // Logs the header, runs the update or install flow and the closing line.
  // True when it succeeded and no cancel was requested. Called once, on the worker.
  bool Run();

  // Starts the next numbered step: logs "[i/n] name" and reports progress 0/0.
  void BeginStep(const std::wstring& name);
  // Progress callback for one download: reports the current step's name and
  // the byte counts as they are; false once cancel is requested.
  TransferProgressFn MakeTransferProgress();
  // Tells the log and the progress line of each pause before a download's
  // next attempt ("retrying in 3 s"); false once cancel is requested.
  RetryWaitFn MakeRetryWait();

  // The steps that tests also run on their own. Each logs its own lines and
  // returns false when the flow must stop (the reason is already logged, or a
  // cancel was requested).
  bool CloseRunningProgram();
  bool BackupInstallation();
  void CopyUpdater();
  void CheckVcRuntime();
  void CreateDesktopShortcut();

  // Set by the window thread (exchange(true)) to stop the job; never reset.
  std::atomic<bool> cancelRequested{false};
  // After Run: whether the stop request ended the job. A request that came
  // after every file was written leaves the job complete, and this false.
  bool WasCancelled() const { return cancelled_; }
  // After Run: a package download failed and left bytes in the cache that
  // the next attempt resumes from.
  bool DownloadCanResume() const { return downloadCanResume_; }
  // Set when the runtime installer asked for a restart; read after the worker ended.
  bool restartRequired = false;
  // After Run: how the program watched after the job ended abnormally
  // ("was killed by signal 11 (SIGSEGV) within 5 s of its start"); empty when it did not.
  std::wstring failedStart;

  JobRequest request;
  IJobSink* sink;
  JobEnvironment environment;

  std::int32_t stepIndex = 0;
  std::int32_t stepCount = 0;
  std::int32_t warningCount = 0;
  std::wstring packagesFolder;  // receives all downloads of the job
  std::wstring backupPath;      // this run's backup zip; empty while there is none

 private:
  // The flows and the steps only they run.
  bool RunUpdate();
  bool RunInstall();
  bool RunRestore();
  // Entries written beside their targets during a download: temporary name by converted entry name.
  using StagedNames = std::unordered_map<std::wstring, std::string>;
  // A place in the cache with nothing yet takes the package from another
  // server's place when that holds the same content (a mirror).
  void AdoptCachedCopy(const BuildInfo& package, const std::wstring& localPath);
  bool DownloadPackage(BuildInfo& package, const std::wstring& label, std::wstring& localPath,
                       StagedNames& staged);
  // An update's package as only the entries that changed (changed_download.cpp):
  // Done with localPath set to the zip of the entries to install (the cache
  // then also holds the package itself when it could be put together from
  // the previous one); FullDownload when the whole package must come (the
  // reason is logged); Cancelled. staged receives the entries written
  // beside their targets while the bytes arrived (none on any other outcome).
  enum class ChangedDownload { Done, FullDownload, Cancelled };
  ChangedDownload DownloadChangedEntries(BuildInfo& package, const std::wstring& label,
                                         std::wstring& localPath, StagedNames& staged);
  std::wstring CurrentBaseUrl() const;
  std::wstring CurrentPackageUrl(const BuildInfo& package) const;
  // placed: entries that took their place so far (in the archive's order);
  // inUse: those of them skipped because the system would not replace them.
  bool ExtractPackage(const std::wstring& localPath, const std::wstring& label, const StagedNames& staged,
                      std::int32_t& placed, std::vector<std::wstring>& inUse);
  void EnsureVcRuntime(const std::wstring& architecture);
  void StartProgram();
  // Keeps the installed build's mark as bad on this machine, with how its start failed.
  void MarkFailedStart(const std::wstring& how);

  const HttpClient* client;
  std::wstring stepName;

  // One package of the flow: downloaded in a step of its own, extracted in "Install".
  struct PackageSlot {
    BuildInfo* package;
    std::wstring label;  // "Application"; the step is "Download application"
    std::wstring localPath;
    std::vector<PlannedEntry> entries;  // its central directory, checked after the download
    std::uint64_t verifiedSize = 0;     // the file as it was when it was checked
    std::int64_t verifiedTime = 0;
    StagedNames staged{};  // its entries already written beside their targets
  };
  // The request's packages in download and extraction order.
  std::vector<PackageSlot> RequestedPackages();
  bool DownloadPackages(std::vector<PackageSlot>& slots);
  // Takes the packages' locks, waiting while another run holds one; false
  // when a cancel ended the wait or a lock cannot be made (reason logged).
  bool LockPackages(const std::vector<PackageSlot>& slots);
  bool ExtractPackages(const std::vector<PackageSlot>& slots);

  // The folder's lock, a settled earlier journal, no leftovers, this job's
  // journal: false (reason logged) when the job must not go on.
  bool BeginFolderWork();
  // Removes the journal and releases the lock, whatever the outcome.
  void EndFolderWork();
  // The packages' plan: what they replace and create. Then StartApplying.
  bool PrepareApply(const std::vector<PackageSlot>& slots);
  // The restore's plan: what the backup brings and what it does not hold
  // (the journal's created lists). Then StartApplying.
  bool PrepareRestore(const std::vector<PlannedEntry>& entries);
  // Shared by both plans: looks at each of the plan's files in the folder
  // once, telling onFile what stands there (for the journal's lists), checks
  // that the files fit the folder's free space, then writes the journal as
  // applying, with the backup that undoes it. False (reason logged) when
  // nothing may be written.
  bool StartApplying(const PlannedTree& plan, const std::wstring& backup,
                     const std::function<void(const std::wstring& name, EntryKind kind)>& onFile);
  // Flushes the written files and marks the journal applied.
  void MarkApplied();
  bool CheckPackage(PackageSlot& slot);
  // What the packages together would need of the folder that no single
  // package shows: a name that is a file in one place and a folder in
  // another, a name the installation holds as something else, a name too
  // long for the file system. False (reason logged) before anything is written.
  bool CheckPackagesFitFolder(const std::vector<PackageSlot>& slots);
  // A package from the cache must still be the file that was verified.
  bool PackageUnchangedSinceCheck(const PackageSlot& slot);
  // After a failure past the first write: takes the folder back to where the
  // job began, from the journal (and the backup). When it cannot, the journal
  // is kept for the next start. Logs what it did.
  void RollBackAfterFailure();
  // RollBackAfterFailure for a restore: the journal is kept for the next
  // start only while the restored backup still reads whole.
  void SettleFailedRestore();
  // What a settle of this job's folder may use: its cache, work folders and updater.
  SettleTrust Trust() const;
  // Leaves the record of what the folder now holds (a warning when it cannot).
  void RecordInstalled(const std::vector<PackageSlot>& slots);
  // Removes the backups beyond the newest environment.backupsKept that no
  // journal needs; a backup that cannot be removed is a warning.
  void RemoveOldBackups();
  void LogHeader();
  std::wstring StateFolder() const;
  std::wstring DownloadCache() const;
  // Where a package is downloaded to: its file in the download cache.
  std::wstring PackageLocalPath(const BuildInfo& package) const;
  // Why the backup cannot fit beside the folder; empty when it can (or cannot be told).
  std::wstring CheckBackupSpace(const std::wstring& backupFolder) const;
  // Logs the failure and asks whether to go on without a backup.
  bool ContinueWithoutBackup(const std::wstring& error);
  std::wstring BackupFolder() const;

  std::uint64_t NowMs() const;
  std::wstring ExecutablePath() const;
  void Warn(const std::wstring& line);  // logs it and counts one warning
  IVcRuntimePlatform& VcRuntime();

  std::unique_ptr<IVcRuntimePlatform> ownVcRuntime_;
  FolderLock folderLock_;
  std::vector<FolderLock> packageLocks_;    // held until the job ends
  std::vector<std::wstring> usedPackages_;  // kept when the cache is pruned
  std::wstring journalPath_;
  ApplyJournal journal_;
  bool applied_ = false;      // every file is written: a rollback is no longer due
  bool keepJournal_ = false;  // the folder could not be brought back: the next start settles it
  bool cancelled_ = false;
  bool downloadCanResume_ = false;
  long long retrySecondsLeft_ = 0;       // of the pause before a download's next attempt
  std::set<std::wstring> writtenNames_;  // entries the packages have put in place so far
  // A restore's entries and folders that were not in the folder before it:
  // what going back to its own backup removes.
  std::vector<std::wstring> restoreAddedFiles_;
  std::vector<std::wstring> restoreAddedFolders_;
  std::uint64_t stagedBytes_ = 0;  // of the staged entries: already on the folder's disk
  // The release manifest as published, read once per job for an unsigned repository.
  std::shared_ptr<const ReleaseManifest> publishedManifest_;
  std::wstring publishedManifestError_;  // why there is none; "" before it was asked for
};

// The zip of the entries an update installs, beside the package in the cache.
inline constexpr wchar_t kChangedEntriesSuffix[] = L".changes";

// The installation record's kind of a package by its label: "application", "config".
std::wstring PackageKindOf(const std::wstring& label);

// Why the close step stops with the product still running.
enum class CloseRefusal {
  UserDeclined,        // the user chose not to force it
  CouldNotClose,       // forcing it did not end it
  NeedsAdministrator,  // it runs with rights this program lacks: neither asking nor forcing reaches it
};

// The close step's log lines for a refusal; a restore is named as such.
std::vector<std::wstring> CloseRefusalLines(CloseRefusal refusal, const std::wstring& exeName,
                                            bool isRestore);

// Called on the worker thread when the job has ended, with its result; the
// window queues it to its own thread (the counterpart of posting "job done").
using JobDoneFn = std::function<void(bool success)>;

// The worker thread's procedure: runs job.Run(); an exception escaping it is
// logged as "An unexpected error occurred." and counts as failure. Then calls
// onDone (when set) with the result, on the worker thread, as its last act.
void JobWorkerProc(UpdateJob& job, const JobDoneFn& onDone);

}  // namespace fw
