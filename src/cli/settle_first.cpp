// What every command does before it reads a folder: jobs that a run which
// died left behind are settled, and a folder whose job is still unfinished
// is reported as such rather than as an installation.
#include <memory>

#include "choice/job_start.h"
#include "cli/commands.h"
#include "common/file_system.h"
#include "common/work_root.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "startup/log_file.h"
#include "startup/startup_sequence.h"

namespace fw {

void SettleBeforeCommand(const std::function<void(const std::wstring&)>& log) {
  // The updater its jobs copy is the window's program beside this one.
  SettleInterruptedRuns(DefaultSettleTrust(GetStateRoot(), WindowProgramPath()), SettleWhen::Always, {}, log);
}

void SettleBeforeCommand(CliOutput& output) {
  // What a settle did to a folder is kept in the log file, as after a job;
  // the file is opened only when there is something to keep.
  std::unique_ptr<LogFile> logFile;
  SettleBeforeCommand([&](const std::wstring& line) {
    if (!logFile) {
      logFile =
          std::make_unique<LogFile>(LogFile::DefaultPath(), LogFile::kDefaultMaxBytes, L"fetchwell-cli");
      output.SetLogFile(logFile.get());
    }
    output.Log(line);
  });
  output.SetLogFile(nullptr);
}

std::wstring UnfinishedJobText(const std::wstring& folder) {
  const std::wstring stateRoot = GetStateRoot();
  if (!FileExists(JournalPathForKey(stateRoot, FolderKey(folder)))) return {};
  const std::wstring holder = DescribeFolderHolder(stateRoot, folder);
  if (!holder.empty()) {
    return folder + L": " + holder + L".\nNothing is reported as installed until that job has finished.";
  }
  return folder +
         L" has an unfinished job that could not be settled (the log says why).\n"
         L"Nothing is reported as installed until a later start settles it.";
}

}  // namespace fw
