// fetchwell-cli update and install: the window's job without the window.
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "choice/installed_state.h"
#include "choice/job_start.h"
#include "cli/cli_choice.h"
#include "cli/cli_sink.h"
#include "cli/commands.h"
#include "cli/server_connect.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "common/work_root.h"
#include "jobs/installed_record.h"
#include "jobs/journal_settle.h"
#include "jobs/preflight.h"
#include "jobs/update_job.h"
#include "startup/log_file.h"
#include "startup/self_update.h"
#include "startup/settings_file.h"
#include "startup/startup_sequence.h"

namespace fw {
namespace {

// The command line first; what it leaves open, the settings file; then the window's defaults.
ChoiceOptions ChoiceOptionsOf(const CliOptions& options) {
  const AdminSettings& settings = options.settings;
  ChoiceOptions choice;
  choice.install = options.command == CliCommand::Install;
  choice.folder = AbsoluteFolder(options.progPath);
  choice.product = Utf8ToWide(options.product);
  choice.version = options.version.empty() ? settings.version : Utf8ToWide(options.version);
  choice.build = options.build.empty() ? settings.build : Utf8ToWide(options.build);
  choice.config = Utf8ToWide(options.config);
  choice.beta = options.beta || (!options.stable && settings.channel == ReleaseChannel::Beta);
  choice.createDesktopShortcut = options.shortcut;
  choice.runWhenFinished = options.start;
  return choice;
}

// Why a choice failed may be the settings file's pin: say so.
std::wstring WithSettingsNote(const CliOptions& options, std::wstring error) {
  const AdminSettings& settings = options.settings;
  std::wstring pinned;
  if (options.version.empty() && !settings.version.empty()) pinned += L" version " + settings.version;
  if (options.build.empty() && !settings.build.empty()) pinned += L" build " + settings.build;
  if (!options.beta && !options.stable && settings.channel == ReleaseChannel::Beta)
    pinned += L" channel beta";
  if (!pinned.empty()) error += L"\nThe settings file " + settings.path + L" sets" + pinned + L".";
  return error;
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

  HttpClient client(ServerListFromOptions(options.servers, options.settings));
  ApplyProxySetting(client, options.settings);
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
  for (const std::wstring& line : SettingsReport(options.settings)) output.Log(line);

  std::map<std::wstring, PackageLists> lists;
  const ChoiceResult chosen = ChooseJob(client, ChoiceOptionsOf(options), lists,
                                        [&output](const std::wstring& line) { output.Log(line); });
  if (chosen.failure != ExitCode::Done) {
    output.Error(WithSettingsNote(options, chosen.error));
    output.SetLogFile(nullptr);
    return Finish(output, chosen.failure);
  }
  JobRequest request = MakeJobRequest(chosen.choice);
  InstalledRecord record;
  std::wstring recordError;
  const bool hasRecord = ReadInstalledRecord(request.targetFolder, record, recordError);
  if (hasRecord) output.Log(InstalledStatusText(record));
  if (request.kind == JobKind::Update && !options.reinstall &&
      CompareWithInstalled(hasRecord ? &record : nullptr, request) == InstalledMatch::Same) {
    // Nothing is asked of the server for a package, nothing is backed up or written.
    output.Log(L"Already up to date: " + EscapeControlCharacters(request.application.fileName) +
               L" is installed; --reinstall installs it again.");
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Done);
  }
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
    // The window's question, with what the check found.
    output.Question("confirm", "--yes", JobConfirmationText(request, hasRecord ? &record : nullptr, check),
                    false);
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::NotConfirmed);
  }

  output.Log(L"");
  CliJobSink sink(output, QuestionAnswers{options.forceClose, options.continueWithoutBackup});
  UpdateJob job(&client, std::move(request), &sink);
  job.environment.updaterPath = WindowProgramPath();
  job.environment.backupsKept = BackupsToKeep(options.settings, options.keepBackups);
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
    const std::wstring what = job.request.kind == JobKind::Install ? L"install" : L"update";
    output.Error(FormatText(L"the %s %s; the log is in %s", what,
                            cancelled ? L"was cancelled" : L"did not complete", logFile->Path()));
  }
  return Finish(output, code, job.warningCount, job.restartRequired);
}

ExitCode RunCheckCommand(const CliOptions& options, CliOutput& output) {
  HttpClient client(ServerListFromOptions(options.servers, options.settings));
  ApplyProxySetting(client, options.settings);
  client.SetProxyReport([&output](const ProxyUse& use) { output.Log(ProxyUseText(use)); });
  std::wstring error;
  if (!ConnectToServer(client, options.tryOtherServers, error)) {
    output.Error(error);
    return Finish(output, ExitCode::Failed);
  }
  output.Log(ServerLine(client));
  // The build an update would take, chosen exactly as update chooses it.
  ChoiceOptions choiceOptions = ChoiceOptionsOf(options);
  choiceOptions.install = false;
  std::map<std::wstring, PackageLists> lists;
  const ChoiceResult chosen =
      ChooseJob(client, choiceOptions, lists, [&output](const std::wstring& line) { output.Log(line); });
  if (chosen.failure != ExitCode::Done) {
    output.Error(WithSettingsNote(options, chosen.error));
    return Finish(output, ExitCode::Failed);
  }
  const JobRequest request = MakeJobRequest(chosen.choice);
  InstalledRecord record;
  std::wstring recordError;
  const bool hasRecord = ReadInstalledRecord(request.targetFolder, record, recordError);
  const InstalledMatch match = CompareWithInstalled(hasRecord ? &record : nullptr, request);

  const InstalledRecord offered =
      MakeInstalledRecord(request.product, request.version, request.beta, request.application, {});
  std::wstring text = match == InstalledMatch::Same ? L"Up to date: " : L"Update available: ";
  text += request.product.displayName + L" " + InstalledBuildText(offered);
  if (match == InstalledMatch::Different) text += L" (" + InstalledStatusText(record) + L")";
  if (match == InstalledMatch::Unknown) {
    text += recordError.empty()
                ? L" (the installed build is not known: the folder has no installation record)"
                : L" (the installation record cannot be used: " + recordError + L")";
  }
  output.Text(text);
  output.Object({{"event", "check"},
                 {"upToDate", match == InstalledMatch::Same},
                 {"installed", hasRecord ? RecordJson(record) : nlohmann::json()},
                 {"offered", RecordJson(offered)}});
  return Finish(output, match == InstalledMatch::Same ? ExitCode::Done : ExitCode::UpdateAvailable);
}

}  // namespace fw
