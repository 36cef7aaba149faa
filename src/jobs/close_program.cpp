#include <chrono>
#include <thread>

#include "common/process.h"
#include "common/text.h"
#include "jobs/process_control.h"
#include "jobs/update_job.h"

namespace fw {

bool UpdateJob::CloseRunningProgram() {
  BeginStep(L"Close running program");
  const std::wstring& exeName = request.product.exeName;
  const std::wstring& folder = request.targetFolder;

  std::vector<std::uint32_t> running = FindProcessesByImage(exeName, folder);
  if (running.empty()) {
    sink->OnLog(L"  No running program");
    return true;
  }
  sink->OnLog(FormatText(L"  Asking %s to close (%zu process(es))", exeName, running.size()));
  for (const std::uint32_t pid : running) RequestProcessClose(pid, exeName, folder);
  // One after the other: each process gets the full wait.
  for (const std::uint32_t pid : running) WaitForProcessExit(pid, environment.closeWaitMs);

  running = FindProcessesByImage(exeName, folder);
  if (!running.empty()) {
    if (!sink->AskYesNo(
            JobQuestion::ForceClose,
            exeName + L" did not close.\r\n\r\nForce it to close?\r\n(Unsaved work will be lost)")) {
      // A restore is stopped as well; the user must not read that an update was.
      sink->OnLog(request.restoreFrom.empty() ? L"  Update stopped because the program is still running."
                                              : L"  Restore stopped because the program is still running.");
      return false;
    }
    for (const std::uint32_t pid : running) {
      if (ForceProcessEnd(pid, exeName, folder)) WaitForProcessExit(pid, environment.forcedCloseWaitMs);
    }
    if (!FindProcessesByImage(exeName, folder).empty()) {
      sink->OnLog(L"  Error: the program could not be closed.");
      return false;
    }
    sink->OnLog(L"  Forced to close");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(environment.afterClosePauseMs));
  sink->OnLog(L"  Program closed");
  return true;
}

}  // namespace fw
