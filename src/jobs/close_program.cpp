#include <chrono>
#include <thread>

#include "common/process.h"
#include "common/text.h"
#include "jobs/process_control.h"
#include "jobs/update_job.h"

namespace fw {

std::vector<std::wstring> CloseRefusalLines(CloseRefusal refusal, const std::wstring& exeName,
                                            bool isRestore) {
  // A restore is stopped as well; the user must not read that an update was.
  const std::wstring stopped = isRestore ? L"  Restore stopped because the program is still running."
                                         : L"  Update stopped because the program is still running.";
  switch (refusal) {
    case CloseRefusal::UserDeclined:
      return {stopped};
    case CloseRefusal::CouldNotClose:
      return {L"  Error: the program could not be closed."};
    case CloseRefusal::NeedsAdministrator:
      return {L"  Error: " + exeName +
                  L" runs with administrator rights and cannot be closed from here. Close it yourself, "
                  L"or run Fetchwell as administrator.",
              stopped};
  }
  return {stopped};
}

bool UpdateJob::CloseRunningProgram() {
  BeginStep(L"Close running program");
  const std::wstring& exeName = request.product.exeName;
  const std::wstring& folder = request.targetFolder;
  const auto stop = [&](CloseRefusal refusal) {
    for (const std::wstring& line : CloseRefusalLines(refusal, exeName, request.kind == JobKind::Restore))
      sink->OnLog(line);
    return false;
  };

  std::vector<std::uint32_t> running = FindProcessesByImage(exeName, folder);
  if (running.empty()) {
    sink->OnLog(L"  No running program");
    return true;
  }
  sink->OnLog(FormatText(L"  Asking %s to close (%zu process(es))", exeName, running.size()));
  // A program running with higher rights refuses both the request and the
  // forced end; the user hears why, rather than only that it did not close.
  bool denied = false;
  for (const std::uint32_t pid : running) {
    if (RequestProcessClose(pid, exeName, folder) == ProcessRequest::Denied) denied = true;
  }
  // One after the other: each process gets the full wait.
  for (const std::uint32_t pid : running) WaitForProcessExit(pid, environment.closeWaitMs);

  running = FindProcessesByImage(exeName, folder);
  if (!running.empty()) {
    // Forcing it would be refused as well: no question that cannot help.
    if (denied) return stop(CloseRefusal::NeedsAdministrator);
    if (!sink->AskYesNo(
            JobQuestion::ForceClose,
            exeName + L" did not close.\r\n\r\nForce it to close?\r\n(Unsaved work will be lost)")) {
      return stop(CloseRefusal::UserDeclined);
    }
    for (const std::uint32_t pid : running) {
      const ProcessRequest forced = ForceProcessEnd(pid, exeName, folder);
      if (forced == ProcessRequest::Sent) WaitForProcessExit(pid, environment.forcedCloseWaitMs);
      if (forced == ProcessRequest::Denied) denied = true;
    }
    if (!FindProcessesByImage(exeName, folder).empty()) {
      return stop(denied ? CloseRefusal::NeedsAdministrator : CloseRefusal::CouldNotClose);
    }
    sink->OnLog(L"  Forced to close");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(environment.afterClosePauseMs));
  sink->OnLog(L"  Program closed");
  return true;
}

}  // namespace fw
