// fetchwell-cli update and install: the window's job without the window.
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "choice/installed_state.h"
#include "choice/job_start.h"
#include "choice/update_verdict.h"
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

// What the command line asks for beyond the default choice. A version or
// build named in the settings file is the administrator's default, not a
// choice made by hand.
UpdateAsk AskOf(const CliOptions& options) {
  UpdateAsk ask;
  ask.chosenByHand = !options.version.empty() || (!options.build.empty() && options.build != "latest");
  ask.reinstall = options.reinstall;
  ask.allowDowngrade = options.allowDowngrade;
  return ask;
}

std::wstring DowngradeRefusedText(const InstalledRecord& record, const JobRequest& request) {
  return EscapeControlCharacters(request.application.fileName) + L" (" +
         InstalledBuildText(OfferedRecord(request)) + L") is older than the installed build (" +
         InstalledBuildText(record) + L"): that is a downgrade.\n--allow-downgrade installs it.";
}

ExitCode Finish(CliOutput& output, ExitCode code, std::int32_t warnings = 0, bool restartRequired = false) {
  output.Result(code, warnings, restartRequired);
  return code;
}

// Starts the way back when the installed build is bad: a restore runs here
// and ends the command; a download changes the choice (and the leave to
// go to an older build) and lets the update go on. Nothing when the
// installed build is not bad.
std::optional<ExitCode> StartWayBack(const WayBackPlan& plan, const CliOptions& options, CliOutput& output,
                                     CommandControl& control, ChoiceOptions& choice, UpdateAsk& ask) {
  if (plan.way.kind == WayBackKind::Nothing) return std::nullopt;
  const std::wstring bad = BadInstalledText(plan.record, plan.way.bad);
  output.Log(bad + L".");
  switch (plan.way.kind) {
    case WayBackKind::NoWay:
      output.Error(WayBackLine(plan.record, plan.way));
      return ExitCode::Failed;
    case WayBackKind::RestoreBackup:
      if (!options.yes) {
        output.Question("confirm", "--yes",
                        bad + L".\r\n\r\n" + WayBackPlanText(plan.way) + L".\r\nDo you want to continue?",
                        false);
        return ExitCode::NotConfirmed;
      }
      return RunWayBackRestore(plan, options, output, control);
    default:
      break;
  }
  output.Log(WayBackPlanText(plan.way) + L".");
  choice.version = plan.record.versionKey;
  choice.beta = plan.record.beta;
  choice.build = plan.way.build.fileName;
  ask.chosenByHand = true;
  ask.allowDowngrade = true;
  ask.reinstall = true;
  return std::nullopt;
}

void LogReturned(const WayBackPlan& plan, const std::wstring& folder, CliOutput& output) {
  InstalledRecord now;
  std::wstring error;
  if (ReadInstalledRecord(folder, now, error))
    output.Log(WayBackDoneText(plan.way.bad, plan.record, now, WayBackKind::Download));
}

// After the build failed to start (and was marked): back to the backup the
// update has just made. Without one, what update will download is said.
ExitCode GoBackAfterFailedStart(const CliOptions& options, CliOutput& output, CommandControl& control) {
  const auto log = [&output](const std::wstring& line) { output.Log(line); };
  const WayBackPlan plan =
      PlanWayBack(nullptr, AbsoluteFolder(options.progPath), KnownBadBuilds(options, log), log);
  if (plan.way.kind == WayBackKind::RestoreBackup) {
    output.Log(WayBackPlanText(plan.way) + L".");
    return RunWayBackRestore(plan, options, output, control);
  }
  output.Error(BadInstalledText(plan.record, plan.way.bad) +
               L"; there is no backup of a good build: fetchwell-cli update goes back by a download.");
  return ExitCode::Failed;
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
  SettleBeforeCommand(logLine);
  CleanStaleWorkFolders();

  HttpClient client(ServerListFromOptions(options.servers, options.settings));
  ApplyProxySetting(client, options.settings);
  ApplyRolloutSetting(client, options.settings);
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

  const auto log = [&output](const std::wstring& line) { output.Log(line); };
  ChoiceOptions choiceOptions = ChoiceOptionsOf(options);
  choiceOptions.badBuilds = KnownBadBuilds(options, log, &client);
  UpdateAsk ask = AskOf(options);
  // A bad installed build goes back by itself, unless a build is named by hand.
  WayBackPlan wayBack;
  if (options.command == CliCommand::Update && !ask.chosenByHand) {
    wayBack = PlanWayBack(&client, choiceOptions.folder, choiceOptions.badBuilds, log);
    if (const std::optional<ExitCode> done =
            StartWayBack(wayBack, options, output, control, choiceOptions, ask)) {
      output.SetLogFile(nullptr);
      return Finish(output, *done);
    }
  }
  std::map<std::wstring, PackageLists> lists;
  const ChoiceResult chosen = ChooseJob(client, choiceOptions, lists, log);
  if (chosen.failure != ExitCode::Done) {
    output.Error(WithSettingsNote(options, chosen.error));
    output.SetLogFile(nullptr);
    return Finish(output, chosen.failure);
  }
  if (!chosen.warning.empty()) output.Warning(chosen.warning);
  JobRequest request = MakeJobRequest(chosen.choice);
  InstalledRecord record;
  std::wstring recordError;
  const bool hasRecord = ReadInstalledRecord(request.targetFolder, record, recordError);
  if (hasRecord) output.Log(InstalledStatusText(record));
  const UpdateDecision decision = DecideUpdate(hasRecord ? &record : nullptr, request, ask);
  if (decision.verdict == UpdateVerdict::UpToDate) {
    // Nothing is asked of the server for a package, nothing is backed up or written.
    const std::wstring file = EscapeControlCharacters(request.application.fileName);
    output.Log(decision.intent == JobIntent::Reinstall
                   ? L"Already up to date: " + file + L" is installed; --reinstall installs it again."
                   : L"Already up to date: the installed build is newer than " + file +
                         L"; naming it with --build and --allow-downgrade installs it.");
    if (const BuildInfo* held = HeldBackAbove(*chosen.choice.lists, chosen.choice.buildIndex)) {
      output.Log(EscapeControlCharacters(held->fileName) + L" is " + NotYetOfferedText(*held) +
                 L"; naming it with --build installs it.");
    }
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Done);
  }
  if (decision.verdict == UpdateVerdict::NotOffered) {
    output.Log(L"Nothing to do for this machine: " + EscapeControlCharacters(request.application.fileName) +
               L" is " + NotYetOfferedText(request.application) + L"; naming it with --build installs it.");
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Done);
  }
  if (decision.verdict == UpdateVerdict::Refused) {
    output.Error(DowngradeRefusedText(record, request));
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::Failed);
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
    std::wstring question = JobConfirmationText(request, hasRecord ? &record : nullptr, check);
    if (wayBack.way.kind == WayBackKind::Download)
      question = BadInstalledText(wayBack.record, wayBack.way.bad) + L".\r\n\r\n" + question;
    output.Question("confirm", "--yes", question, false);
    output.SetLogFile(nullptr);
    return Finish(output, ExitCode::NotConfirmed);
  }

  output.Log(L"");
  CliJobSink sink(output, QuestionAnswers{options.forceClose, options.continueWithoutBackup});
  UpdateJob job(&client, std::move(request), &sink);
  job.environment.updaterPath = WindowProgramPath();
  job.environment.backupsKept = BackupsToKeep(options.settings, options.keepBackups);
  if (options.verifyStartSeconds > 0) {
    job.request.runWhenFinished = true;
    job.environment.verifyStartMs = options.verifyStartSeconds * 1000;
  }
  const std::optional<bool> succeeded = control.RunJob(job);
  if (succeeded && *succeeded && !job.WasCancelled()) {
    if (wayBack.way.kind == WayBackKind::Download) LogReturned(wayBack, job.request.targetFolder, output);
    // A build that failed to start goes back at once.
    if (!job.failedStart.empty()) {
      ExitCode back = GoBackAfterFailedStart(options, output, control);
      // The failed start stays a warning of the update, also once the folder is back.
      if (back == ExitCode::Done) back = ExitCode::DoneWithWarnings;
      output.SetLogFile(nullptr);
      return Finish(output, back, job.warningCount);
    }
  }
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
  const auto log = [&output](const std::wstring& line) { output.Log(line); };
  // Settled first, as by every command; a job still unfinished leaves
  // nothing to compare with.
  SettleBeforeCommand(output);
  const std::wstring unfinished = UnfinishedJobText(AbsoluteFolder(options.progPath));
  if (!unfinished.empty()) {
    output.Error(unfinished);
    return Finish(output, ExitCode::Failed);
  }
  HttpClient client(ServerListFromOptions(options.servers, options.settings));
  ApplyProxySetting(client, options.settings);
  ApplyRolloutSetting(client, options.settings);
  client.SetProxyReport([&output](const ProxyUse& use) { output.Log(ProxyUseText(use)); });
  // What update trusts, check trusts: a release that fails a check is refused here too.
  std::wstring error;
  if (!TrustReleaseKeys(client, options.trustedKeys, log, output, error) ||
      !ConnectToServer(client, options.tryOtherServers, error)) {
    output.Error(error);
    return Finish(output, ExitCode::Failed);
  }
  output.Log(ServerLine(client));
  // The build an update would take, chosen exactly as update chooses it.
  ChoiceOptions choiceOptions = ChoiceOptionsOf(options);
  choiceOptions.install = false;
  choiceOptions.badBuilds = KnownBadBuilds(options, log, &client);
  // A bad installed build needs the way back, whatever else is offered.
  const WayBackPlan wayBack = PlanWayBack(&client, choiceOptions.folder, choiceOptions.badBuilds, log);
  if (wayBack.way.kind != WayBackKind::Nothing) {
    output.Text(WayBackLine(wayBack.record, wayBack.way));
    output.Object({{"event", "check"},
                   {"verdict", "wayBack"},
                   {"upToDate", false},
                   {"installed", RecordJson(wayBack.record)},
                   {"badBuild", WayBackJson(wayBack)}});
    return Finish(output, ExitCode::UpdateAvailable);
  }
  std::map<std::wstring, PackageLists> lists;
  const ChoiceResult chosen = ChooseJob(client, choiceOptions, lists, log);
  if (chosen.failure != ExitCode::Done) {
    output.Error(WithSettingsNote(options, chosen.error));
    return Finish(output, ExitCode::Failed);
  }
  const JobRequest request = MakeJobRequest(chosen.choice);
  InstalledRecord record;
  std::wstring recordError;
  const bool hasRecord = ReadInstalledRecord(request.targetFolder, record, recordError);
  UpdateAsk ask = AskOf(options);
  ask.reinstall = false;
  const UpdateDecision decision = DecideUpdate(hasRecord ? &record : nullptr, request, ask);
  const InstalledRecord offered = OfferedRecord(request);
  const std::wstring name = request.product.displayName + L" ";

  std::wstring text;
  const char* verdict = "update";
  // A newer build this machine is not offered yet: why there is nothing to do.
  const BuildInfo* held = decision.verdict == UpdateVerdict::NotOffered
                              ? &request.application
                              : HeldBackAbove(*chosen.choice.lists, chosen.choice.buildIndex);
  if (decision.verdict == UpdateVerdict::NotOffered) {
    verdict = "notOffered";
    text = L"Nothing to do for this machine: " + name + InstalledBuildText(offered) + L" is " +
           NotYetOfferedText(request.application);
  } else if (decision.verdict == UpdateVerdict::Refused) {
    output.Error(DowngradeRefusedText(record, request));
    verdict = "refused";
  } else if (decision.verdict == UpdateVerdict::UpToDate) {
    verdict = "upToDate";
    text = L"Up to date: " + name +
           InstalledBuildText(decision.intent == JobIntent::Reinstall ? offered : record);
    if (decision.intent == JobIntent::Downgrade)
      text += L" (newer than the build offered, " + InstalledBuildText(offered) + L")";
  } else {
    const bool downgrade = decision.intent == JobIntent::Downgrade;
    verdict = downgrade ? "downgrade" : "update";
    text =
        (downgrade ? L"Downgrade available: " : L"Update available: ") + name + InstalledBuildText(offered);
    if (hasRecord) {
      text += L" (" + InstalledStatusText(record) + L")";
    } else {
      text += recordError.empty()
                  ? L" (the installed build is not known: the folder has no installation record)"
                  : L" (the installation record cannot be used: " + recordError + L")";
    }
  }
  if (held != nullptr && decision.verdict == UpdateVerdict::UpToDate)
    text += L"; " + EscapeControlCharacters(held->fileName) + L" is " + NotYetOfferedText(*held);
  if (!text.empty()) output.Text(text);
  nlohmann::json object{{"event", "check"},
                        {"verdict", verdict},
                        {"upToDate", decision.verdict == UpdateVerdict::UpToDate},
                        {"installed", hasRecord ? RecordJson(record) : nlohmann::json()},
                        {"offered", RecordJson(offered)},
                        {"badBuild", nullptr}};
  if (held != nullptr) {
    object["notYetOffered"] = {{"fileName", WideToUtf8(held->fileName)},
                               {"path", WideToUtf8(held->path)},
                               {"rolloutPercent", held->rolloutPercent}};
  }
  output.Object(object);
  switch (decision.verdict) {
    case UpdateVerdict::Start:
      return Finish(output, ExitCode::UpdateAvailable);
    case UpdateVerdict::UpToDate:
    case UpdateVerdict::NotOffered:
      return Finish(output, ExitCode::Done);
    case UpdateVerdict::Refused:
      break;
  }
  return Finish(output, ExitCode::Failed);
}

}  // namespace fw
