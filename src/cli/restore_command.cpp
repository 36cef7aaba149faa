// restore: a backup beside the program folder brought back, as the window's
// restore action does it; no server is needed.

#include <memory>

#include <nlohmann/json.hpp>

#include "archive/zip_reader.h"
#include "choice/restore_choice.h"
#include "cli/cli_choice.h"
#include "cli/cli_sink.h"
#include "cli/commands.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/backups.h"
#include "jobs/journal_settle.h"
#include "jobs/update_job.h"
#include "repo/product_table.h"
#include "startup/log_file.h"
#include "startup/settings_file.h"
#include "startup/startup_sequence.h"

namespace fw {
namespace {

// A restore never asks for a restart, so the result always reports false for it.
ExitCode Finish(CliOutput& output, ExitCode code, std::int32_t warnings = 0) {
  output.Result(code, warnings, false);
  return code;
}

// Each backup is printed as a text row and also as a "backup" event object; a backup whose build
// could not be read shows "build not known" in the text and an empty build in the object.
void ListBackupsTo(CliOutput& output, const std::vector<BackupInfo>& backups) {
  if (backups.empty()) output.Text(L"no backups");
  for (const BackupInfo& backup : backups) {
    const std::wstring build = backup.build.empty() ? L"build not known" : backup.build;
    output.Text(backup.name + L"  " + backup.madeAt + L"  " + FormatSize(backup.size) + L"  " + build);
    output.Object({{"event", "backup"},
                   {"name", WideToUtf8(backup.name)},
                   {"path", WideToUtf8(ShowRawBytes(backup.path))},
                   {"madeAt", WideToUtf8(backup.madeAt)},
                   {"size", backup.size},
                   {"build", WideToUtf8(backup.build)}});
  }
}

}  // namespace

// Runs a restore request through the same job as an update, with a client that has no server.
ExitCode RunRestoreJob(JobRequest request, const CliOptions& options, CliOutput& output,
                       CommandControl& control, std::int32_t& warnings) {
  CliJobSink sink(output, QuestionAnswers{options.forceClose, options.continueWithoutBackup});
  HttpClient noServer;
  UpdateJob job(&noServer, std::move(request), &sink);
  job.environment.backupsKept = BackupsToKeep(options.settings, options.keepBackups);
  const std::optional<bool> succeeded = control.RunJob(job);
  // The warning count is passed out even when the job was cancelled or failed; the caller decides
  // whether to report it.
  warnings = job.warningCount;
  // A run with no result from RunJob counts as cancelled, and cancellation wins over failure.
  if (!succeeded || job.WasCancelled()) return ExitCode::Cancelled;
  if (!*succeeded) return ExitCode::Failed;
  return job.warningCount > 0 ? ExitCode::DoneWithWarnings : ExitCode::Done;
}

ExitCode RunRestoreCommand(const CliOptions& options, CliOutput& output, CommandControl& control) {
  const std::wstring folder = AbsoluteFolder(options.progPath);
  // A run that died half-way is settled first, as by every command: the
  // backups it lists or restores are then the ones that really stand.
  std::unique_ptr<LogFile> logFile;
  // The log file is opened only once there is something to keep: a settled run's first line, or
  // the start of the job itself.
  const auto openLog = [&] {
    if (logFile) return;
    logFile = std::make_unique<LogFile>(LogFile::DefaultPath(), LogFile::kDefaultMaxBytes, L"fetchwell-cli");
    output.SetLogFile(logFile.get());
  };
  SettleInterruptedRuns(DefaultSettleTrust(GetStateRoot(), WindowProgramPath()), SettleWhen::Always, {},
                        [&](const std::wstring& line) {
                          openLog();
                          output.Log(line);
                        });
  // Backups are listed only after the settle step, so an interrupted run cannot leave one
  // half-made in the list.
  std::vector<BackupInfo> backups = ListBackups(folder);
  ReadBackupBuilds(backups);
  if (options.listBackups) {
    ListBackupsTo(output, backups);
    return Finish(output, ExitCode::Done);
  }
  const std::wstring wanted = SystemBytesToWide(options.backup);
  const BackupInfo* chosen = nullptr;
  for (const BackupInfo& backup : backups) {
    // No name or "latest" takes the first backup in the order ListBackups gives; otherwise the
    // name must match exactly.
    if (wanted.empty() || wanted == L"latest" || wanted == backup.name) {
      chosen = &backup;
      break;
    }
  }
  if (chosen == nullptr) {
    output.Error(backups.empty()
                     ? L"There is no backup beside " + folder + L"."
                     : L"No backup named " + wanted + L" beside " + folder + L"; --list shows them.");
    return Finish(output, ExitCode::Failed);
  }

  const std::vector<ProductInfo> products = BuildProductTable();
  // Without --product, the program is worked out from the folder and the chosen backup; when that
  // fails the user must name it.
  const ProductInfo* product = options.product.empty() ? ProductOfBackup(products, folder, chosen->path)
                                                       : FindProduct(products, Utf8ToWide(options.product));
  if (product == nullptr) {
    output.Error(L"Cannot tell which program " + folder + L" holds; name it with --product (" +
                 ProductNames(products) + L").");
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Usage);
  }
  JobRequest request = MakeRestoreRequest(*product, folder, *chosen);
  // Without --yes the command only asks and returns NotConfirmed; nothing has been restored at
  // that point.
  if (!options.yes) {
    output.Question("confirm", "--yes", BuildRestoreConfirmationText(folder, *chosen), false);
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::NotConfirmed);
  }

  // Opened here at the latest, so the failure message below can always name the log's path.
  openLog();
  output.Log(L"");
  std::int32_t warnings = 0;
  const ExitCode code = RunRestoreJob(std::move(request), options, output, control, warnings);
  output.SetLogFile(nullptr);
  if (code == ExitCode::Failed)
    output.Error(L"the restore did not complete; the log is in " + logFile->Path());
  // A cancelled or failed restore reports zero warnings, whatever the job counted.
  return Finish(output, code, code == ExitCode::Cancelled || code == ExitCode::Failed ? 0 : warnings);
}

}  // namespace fw
