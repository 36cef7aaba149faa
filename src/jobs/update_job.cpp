#include "jobs/update_job.h"

#include <chrono>
#include <exception>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"

namespace fw {

UpdateJob::UpdateJob(const HttpClient* httpClient, JobRequest jobRequest, IJobSink* jobSink)
    : request(std::move(jobRequest)), sink(jobSink), client(httpClient) {}

UpdateJob::~UpdateJob() = default;

std::uint64_t UpdateJob::NowMs() const {
  if (environment.tickMs) return environment.tickMs();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::wstring UpdateJob::ExecutablePath() const {
  return JoinPath(request.targetFolder, request.product.exeName);
}

void UpdateJob::Warn(const std::wstring& line) {
  sink->OnLog(line);
  ++warningCount;
}

IVcRuntimePlatform& UpdateJob::VcRuntime() {
  if (environment.vcRuntime) return *environment.vcRuntime;
  if (!ownVcRuntime_) ownVcRuntime_ = MakeVcRuntimePlatform();
  return *ownVcRuntime_;
}

void UpdateJob::BeginStep(const std::wstring& name) {
  ++stepIndex;
  stepName = name;
  sink->OnLog(FormatText(L"[%d/%d] %s", stepIndex, stepCount, name));
  sink->OnProgress(stepIndex, stepCount, name, 0, 0);
}

TransferProgressFn UpdateJob::MakeTransferProgress() {
  // Counts only: the fronts work out speed and time left from them.
  return [this](std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    sink->OnProgress(stepIndex, stepCount, stepName, bytesDone, bytesTotal);
    return !cancelRequested.load();
  };
}

RetryWaitFn UpdateJob::MakeRetryWait() {
  return [this](std::chrono::seconds left, const std::wstring& reason) {
    const std::wstring shown = EscapeControlCharacters(Trim(reason));
    const auto seconds = static_cast<long long>(left.count());
    // A pause counts down; a count that does not go down is a new pause.
    if (seconds >= retrySecondsLeft_) {
      sink->OnLog(FormatText(L"  Download interrupted (%s); retrying in %lld s", shown, seconds));
    }
    retrySecondsLeft_ = seconds;
    // Reported without amounts: the line shows the countdown, and the next
    // attempt's report starts the transfer's figures afresh.
    sink->OnProgress(stepIndex, stepCount, FormatText(L"%s - retrying in %lld s", stepName, seconds), 0, 0);
    return !cancelRequested.load();
  };
}

bool UpdateJob::Run() {
  packagesFolder = JoinPath(GetWorkFolder(), L"packages");
  // Not checked: a folder that cannot be made shows up as a download error.
  CreateFolderTree(packagesFolder);

  LogHeader();

  bool succeeded = false;
  if (BeginFolderWork()) {
    switch (request.kind) {
      case JobKind::Install:
        succeeded = RunInstall();
        break;
      case JobKind::Update:
        succeeded = RunUpdate();
        break;
      case JobKind::Restore:
        succeeded = RunRestore();
        break;
    }
  }
  EndFolderWork();

  if (cancelRequested.load() && !(succeeded && applied_)) {
    cancelled_ = true;
    sink->OnLog(L"Cancelled by user.");
    return false;
  }
  if (!succeeded) {
    sink->OnLog(L"The operation did not complete.");
    return false;
  }
  if (cancelRequested.load()) {
    // Every file was written before the request could take effect: say so
    // rather than call a complete job cancelled.
    sink->OnLog(FormatText(L"The stop request came after the %s had written its files; it was completed.",
                           request.kind == JobKind::Restore  ? L"restore"
                           : request.kind == JobKind::Update ? L"update"
                                                             : L"install"));
  }
  if (warningCount > 0) {
    sink->OnLog(FormatText(L"Done (%d warning(s) - see log above)", warningCount));
  } else {
    sink->OnLog(L"Done");
  }
  return true;
}

void UpdateJob::LogHeader() {
  const bool restore = request.kind == JobKind::Restore;
  sink->OnLog(FormatText(L"%s started - %s",
                         restore                           ? L"Restore"
                         : request.kind == JobKind::Update ? L"Update"
                                                           : L"Install",
                         FormatLocalTimestamp()));
  // Names from the server and the user's folder are shown, never obeyed:
  // a line break in one of them must not start a line of its own.
  std::wstring product = L"  Product : " + EscapeControlCharacters(request.product.displayName);
  if (!request.version.label.empty()) product += L" " + EscapeControlCharacters(request.version.label);
  if (request.beta) product += L" (BETA)";
  sink->OnLog(product);
  sink->OnLog(L"  Target  : " + EscapeControlCharacters(request.targetFolder));
  if (restore) {
    sink->OnLog(L"  Backup  : " + EscapeControlCharacters(request.restoreFrom));
    return;
  }
  std::wstring build = L"  Build   : " + EscapeControlCharacters(request.application.fileName);
  if (!request.application.suffix.empty())
    build += L"  - " + EscapeControlCharacters(request.application.suffix);
  sink->OnLog(build);
  std::wstring server;
  const int current = client->CurrentServer();
  if (current >= 0 && static_cast<size_t>(current) < client->Servers().size()) {
    server = client->Servers()[static_cast<size_t>(current)].url;
  }
  sink->OnLog(L"  Server  : " + EscapeControlCharacters(server));
}

void JobWorkerProc(UpdateJob& job, const JobDoneFn& onDone) {
  bool result = false;
  try {
    result = job.Run();
  } catch (...) {
    // The one catch-all: whatever escaped a step must not take the program down.
    try {
      job.sink->OnLog(L"An unexpected error occurred.");
    } catch (...) {
    }
    result = false;
  }
  if (onDone) onDone(result);
}

}  // namespace fw
