#pragma once
// What a window checks before a job starts, without a toolkit: nobody else
// holds the folder, and the check before the first byte finds nothing that
// would make the job fail later. The window shows the outcome (a box, or the
// confirmation question) and then runs the job.

#include <string>
#include <vector>

#include "choice/job_progress.h"
#include "choice/job_texts.h"
#include "jobs/backups.h"
#include "jobs/installed_record.h"
#include "jobs/preflight.h"
#include "jobs/update_job.h"
#include "repo/repo_types.h"

namespace fw {

class HttpClient;

// Who else works on the folder right now ("another Fetchwell (pid 812) is
// updating it"); empty when nobody does.
std::wstring DescribeFolderHolder(const std::wstring& stateFolder, const std::wstring& folder);

// The texts of the findings of one severity, in report order.
std::vector<std::wstring> FindingTexts(const PreflightReport& report, PreflightFinding::Severity severity);

struct JobStartCheck {
  enum class Outcome {
    Ready,    // ask `question` (unless started automatically), then run with `sizes`
    Busy,     // someone else holds the folder: `boxText` in an error box
    Blocked,  // the check found what would fail: `boxText` in an error box
  };
  Outcome outcome = Outcome::Ready;
  std::vector<std::wstring> logLines;  // for the log, in order, whatever the outcome
  std::wstring boxText;
  std::wstring question;  // the confirmation, with the check's warnings
  JobSizes sizes;
};

// The folder lock's test only (used before a restore as well).
JobStartCheck CheckFolderFree(const std::wstring& stateFolder, const std::wstring& folder);

// What the question tells of the job: the verdict given, the installed and
// the chosen build, and what the check before downloading learned.
JobOutlook OutlookOf(const JobRequest& request, JobIntent intent, const InstalledRecord* installed,
                     const PreflightReport& report);

// The question every front asks before an update or install: the build, the
// notes (a build installed already, the check's warnings), the question, and
// the outlook. `installed` is the folder's record; null when it has none.
std::wstring JobConfirmationText(const JobRequest& request, const InstalledRecord* installed,
                                 const PreflightReport& report);

// What the status line says while CheckJobStart runs for the request, which
// may take half a minute on a slow link: "Checking Quarrix_20261201.zip on
// updates.example.com and the folder C:\Quarrix...".
std::wstring CheckingText(const JobRequest& request, const std::wstring& serverLabel);
// In the log when the choice changed while it was checked: nothing starts.
std::wstring ChoiceChangedText(const std::wstring& startCaption);

// The whole check before an update or install; blocks for the server's
// answers. `installed` is the folder's record (null: none).
JobStartCheck CheckJobStart(const HttpClient& client, const JobRequest& request,
                            const JobEnvironment& environment, const InstalledRecord* installed);

// The check before a restore from a backup beside the folder: a program
// this updater knows in the folder or the backup, nobody else on the folder;
// `request` is the restore's when the outcome is Ready.
JobStartCheck CheckRestoreStart(const std::vector<ProductInfo>& products, const std::wstring& folder,
                                const BackupInfo& backup, const JobEnvironment& environment,
                                JobRequest& request);

}  // namespace fw
