// fetchwell-cli update and install: the window's job without the window.
#include <map>
#include <memory>

#include "choice/job_texts.h"
#include "cli/cli_choice.h"
#include "cli/cli_sink.h"
#include "cli/commands.h"
#include "cli/server_connect.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "jobs/journal_settle.h"
#include "jobs/preflight.h"
#include "jobs/update_job.h"
#include "startup/log_file.h"
#include "startup/self_update.h"
#include "startup/startup_sequence.h"

namespace fw {
namespace {

ChoiceOptions ChoiceOptionsOf(const CliOptions& options) {
  ChoiceOptions choice;
  choice.install = options.command == CliCommand::Install;
  choice.folder = AbsoluteFolder(options.progPath);
  choice.product = Utf8ToWide(options.product);
  choice.version = Utf8ToWide(options.version);
  choice.build = Utf8ToWide(options.build);
  choice.config = Utf8ToWide(options.config);
  choice.beta = options.beta;
  choice.createDesktopShortcut = options.shortcut;
  choice.runWhenFinished = options.start;
  return choice;
}

ExitCode Finish(CliOutput& output, ExitCode code, std::int32_t warnings = 0, bool restartRequired = false) {
  output.Result(code, warnings, restartRequired);
  return code;
}

}  // namespace

std::wstring WindowProgramPath() {
  return JoinPath(GetParentFolder(GetModulePath()), UpdaterExecutableName());
}

ExitCode RunJobCommand(const CliOptions& options, CliOutput& output, CommandControl& control) {
  // The window's start-up housekeeping that applies without a window: a run
  // that died half-way is settled first (its downloads are still in its work
  // folder), then the work folders of ended runs are removed.
  // What was settled is logged (and kept in the log file) whether or not
  // the server answers afterwards.
  std::unique_ptr<LogFile> logFile;
  // Opens the log file with the first line worth keeping.
  const auto logLine = [&](const std::wstring& line) {
    if (!logFile) {
      logFile =
          std::make_unique<LogFile>(LogFile::DefaultPath(), LogFile::kDefaultMaxBytes, L"fetchwell-cli");
      output.SetLogFile(logFile.get());
    }
    output.Log(line);
  };
  // The updater its jobs copy is the window's program beside this one.
  const SettleTrust trust = DefaultSettleTrust(GetStateRoot(), WindowProgramPath());
  SettleInterruptedRuns(trust, SettleWhen::Always, {}, logLine);
  CleanStaleWorkFolders();

  HttpClient client(ServerListFromOptions(options.servers));
  // Named also when the server then fails to answer: the proxy may be why.
  // Only the server check runs before the log file is open for good, so
  // later reports from the job's threads find it open.
  client.SetProxyReport([&logLine](const ProxyUse& use) { logLine(ProxyUseText(use)); });
  std::wstring error;
  if (!TrustReleaseKeys(client, options.trustedKeys, logLine, output, error)) {
    output.Error(error);
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Failed);
  }
  if (!ConnectToServer(client, options.tryOtherServers, error)) {
    output.Error(error);
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Failed);
  }

  if (!logFile)
    logFile = std::make_unique<LogFile>(LogFile::DefaultPath(), LogFile::kDefaultMaxBytes, L"fetchwell-cli");
  output.SetLogFile(logFile.get());
  output.Log(ServerLine(client));

  std::map<std::wstring, PackageLists> lists;
  const ChoiceResult chosen = ChooseJob(client, ChoiceOptionsOf(options), lists,
                                        [&output](const std::wstring& line) { output.Log(line); });
  if (chosen.failure != ExitCode::Done) {
    output.Error(chosen.error);
    output.SetLogFile(nullptr);
    return Finish(output, chosen.failure);
  }
  JobRequest request = MakeJobRequest(chosen.choice);
  // Everything that would make the job fail later is found before the first
  // byte and reported together.
  const PreflightReport check = CheckBeforeDownload(client, request, JobEnvironment{});
  if (!check.findings.empty()) {
    output.Log(L"Check before download:");
    for (const std::wstring& line : check.LogLines()) output.Log(line);
  }
  if (check.HasBlocking()) {
    output.Error(L"the job cannot succeed; nothing was downloaded or changed:\n" +
                 WithUnixLineEnds(check.Summary()));
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Failed);
  }
  if (!options.yes) {
    std::wstring confirmation = BuildConfirmationText(request);
    if (!check.findings.empty()) confirmation += L"\r\n\r\nNote:\r\n" + check.Summary();
    output.Question("confirm", "--yes", confirmation, false);
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::NotConfirmed);
  }

  output.Log(L"");
  CliJobSink sink(output, QuestionAnswers{options.forceClose, options.continueWithoutBackup});
  UpdateJob job(&client, std::move(request), &sink);
  job.environment.updaterPath = WindowProgramPath();
  const std::optional<bool> succeeded = control.RunJob(job);
  output.SetLogFile(nullptr);
  if (!succeeded) return Finish(output, ExitCode::Cancelled);

  const bool cancelled = job.WasCancelled();
  ExitCode code = ExitCode::Done;
  if (cancelled) {
    code = ExitCode::Cancelled;
  } else if (!*succeeded) {
    code = ExitCode::Failed;
  } else if (job.warningCount > 0) {
    code = ExitCode::DoneWithWarnings;
  }
  if (code == ExitCode::Failed || code == ExitCode::Cancelled) {
    const std::wstring what = job.request.isUpdate ? L"update" : L"install";
    output.Error(FormatText(L"the %s %s; the log is in %s", what,
                            cancelled ? L"was cancelled" : L"did not complete", logFile->Path()));
  }
  return Finish(output, code, job.warningCount, job.restartRequired);
}

}  // namespace fw
