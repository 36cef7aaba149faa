/*
 * Runs the checks a front needs before starting a job and gathers their outcome in a
 * JobStartCheck. The folder lock is probed first. Only when the folder is free does CheckJobStart
 * run the pre-download check against the server. A blocking finding ends in Blocked. Otherwise the
 * warnings, plus an outlook built from the report and the installed record, feed the confirmation
 * question. Restores skip the server check: they need a product known from the folder or the
 * backup and a free folder, and only then fill the caller's request.
 */
#include "choice/job_start.h"

#include "choice/installed_state.h"
#include "choice/job_texts.h"
#include "choice/restore_choice.h"
#include "common/text.h"
#include "jobs/folder_lock.h"
#include "net/http_client.h"

namespace fw {

std::wstring DescribeFolderHolder(const std::wstring& stateFolder, const std::wstring& folder) {
  FolderLock probe;
  LockHolder holder;
  std::wstring error;
  // Only Busy means someone holds the lock. Any other result, including one that sets error,
  // yields an empty text and so counts as free.
  if (probe.Acquire(LockPathForKey(stateFolder, FolderKey(folder)), holder, error) !=
      FolderLock::Result::Busy) {
    return {};
  }
  return DescribeLockHolder(holder, folder);
}

std::vector<std::wstring> FindingTexts(const PreflightReport& report, PreflightFinding::Severity severity) {
  std::vector<std::wstring> texts;
  for (const PreflightFinding& finding : report.findings) {
    if (finding.severity == severity) texts.push_back(finding.text);
  }
  return texts;
}

JobStartCheck CheckFolderFree(const std::wstring& stateFolder, const std::wstring& folder) {
  JobStartCheck check;
  const std::wstring holder = DescribeFolderHolder(stateFolder, folder);
  if (holder.empty()) return check;
  check.outcome = JobStartCheck::Outcome::Busy;
  check.logLines.push_back(L"Error: " + holder + L".");
  check.boxText = L"Cannot start: " + holder + L".\r\n\r\nTry again when it has finished.";
  return check;
}

JobOutlook OutlookOf(const JobRequest& request, JobIntent intent, const InstalledRecord* installed,
                     const PreflightReport& report) {
  JobOutlook outlook;
  outlook.intent = intent;
  outlook.chosen = RequestedBuildText(request);
  if (installed != nullptr) {
    outlook.installed = InstalledBuildText(*installed);
    // Two builds of one day read alike by their day: their file names tell them apart.
    if (outlook.installed == outlook.chosen && installed->build != request.application.fileName) {
      outlook.installed = EscapeControlCharacters(installed->build);
      outlook.chosen = EscapeControlCharacters(request.application.fileName);
    }
  }
  // The report always carries a download figure here, so the Download line is always shown.
  outlook.downloadKnown = true;
  outlook.downloadBytes = report.downloadBytes;
  for (const std::uint64_t bytes : report.packageBytes) outlook.packageBytes += bytes;
  // Installs get no backup line and no closed-program line, because those fields stay empty and
  // OutlookLines skips empty ones.
  if (request.kind != JobKind::Install) {
    outlook.backupFolder = report.backupFolder;
    outlook.closedProgram = request.product.displayName;
  }
  return outlook;
}

std::wstring JobConfirmationText(const JobRequest& request, const InstalledRecord* installed,
                                 const PreflightReport& report) {
  const JobIntent intent = IntentOf(installed, request);
  std::vector<std::wstring> notes = IntentNotes(intent, installed);
  // Only Warning findings join the notes, after the intent's own notes and in report order.
  for (std::wstring& text : FindingTexts(report, PreflightFinding::Severity::Warning))
    notes.push_back(std::move(text));
  return BuildConfirmationText(request, notes, OutlookOf(request, intent, installed, report));
}

std::wstring CheckingText(const JobRequest& request, const std::wstring& serverLabel) {
  return L"Checking " + EscapeControlCharacters(request.application.fileName) + L" on " +
         EscapeControlCharacters(serverLabel) + L" and the folder " +
         EscapeControlCharacters(request.targetFolder) + L"...";
}

std::wstring ChoiceChangedText(const std::wstring& startCaption) {
  return L"The choice changed while it was checked; press " + startCaption + L" again to check and start it.";
}

JobStartCheck CheckJobStart(const HttpClient& client, const JobRequest& request,
                            const JobEnvironment& environment, const InstalledRecord* installed) {
  // The lock test runs before the pre-download check, so a busy folder answers at once without any
  // server round trip.
  JobStartCheck check = CheckFolderFree(ResolvedEnvironment(environment).stateFolder, request.targetFolder);
  if (check.outcome != JobStartCheck::Outcome::Ready) return check;
  const PreflightReport report = CheckBeforeDownload(client, request, environment);
  // This replaces logLines outright; a Ready folder check has added none, so nothing is lost.
  check.logLines = report.LogLines();
  if (report.HasBlocking()) {
    check.outcome = JobStartCheck::Outcome::Blocked;
    check.boxText = L"The job cannot start:\r\n\r\n" + report.Summary();
    return check;
  }
  check.question = JobConfirmationText(request, installed, report);
  // Restores are not handled here, so backupZipBytes stays 0 and PlanJobProgress plans download
  // steps from packageBytes instead.
  check.sizes = JobSizes{report.packageBytes, report.folderBytes, 0};
  return check;
}

JobStartCheck CheckRestoreStart(const std::vector<ProductInfo>& products, const std::wstring& folder,
                                const BackupInfo& backup, const JobEnvironment& environment,
                                JobRequest& request) {
  const ProductInfo* product = ProductOfBackup(products, folder, backup.path);
  // The product is resolved before the lock is probed, so an unknown program is reported even when
  // the folder is busy.
  if (product == nullptr) {
    JobStartCheck check;
    check.outcome = JobStartCheck::Outcome::Blocked;
    check.boxText = L"Cannot restore: neither the folder nor the backup holds a program this updater knows.";
    return check;
  }
  JobStartCheck check = CheckFolderFree(ResolvedEnvironment(environment).stateFolder, folder);
  if (check.outcome != JobStartCheck::Outcome::Ready) return check;
  check.question = BuildRestoreConfirmationText(folder, backup);
  check.sizes.backupZipBytes = backup.size;
  // The caller's request is written only on the Ready path; on Busy or Blocked it keeps whatever
  // it held.
  request = MakeRestoreRequest(*product, folder, backup);
  return check;
}

}  // namespace fw
