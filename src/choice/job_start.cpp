#include "choice/job_start.h"

#include "choice/job_texts.h"
#include "common/text.h"
#include "jobs/folder_lock.h"
#include "net/http_client.h"

namespace fw {

std::wstring DescribeFolderHolder(const std::wstring& stateFolder, const std::wstring& folder) {
  FolderLock probe;
  LockHolder holder;
  std::wstring error;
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

std::wstring CheckingText(const JobRequest& request, const std::wstring& serverLabel) {
  return L"Checking " + EscapeControlCharacters(request.application.fileName) + L" on " +
         EscapeControlCharacters(serverLabel) + L" and the folder " +
         EscapeControlCharacters(request.targetFolder) + L"...";
}

JobStartCheck CheckJobStart(const HttpClient& client, const JobRequest& request,
                            const JobEnvironment& environment, const std::vector<std::wstring>& notes) {
  JobStartCheck check = CheckFolderFree(ResolvedEnvironment(environment).stateFolder, request.targetFolder);
  if (check.outcome != JobStartCheck::Outcome::Ready) return check;
  const PreflightReport report = CheckBeforeDownload(client, request, environment);
  check.logLines = report.LogLines();
  if (report.HasBlocking()) {
    check.outcome = JobStartCheck::Outcome::Blocked;
    check.boxText = L"The job cannot start:\r\n\r\n" + report.Summary();
    return check;
  }
  std::vector<std::wstring> allNotes = notes;
  for (std::wstring& text : FindingTexts(report, PreflightFinding::Severity::Warning))
    allNotes.push_back(std::move(text));
  check.question = BuildConfirmationText(request, allNotes);
  check.sizes = JobSizes{report.packageBytes, report.folderBytes, 0};
  return check;
}

}  // namespace fw
