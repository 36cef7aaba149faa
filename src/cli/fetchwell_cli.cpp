#include "cli/fetchwell_cli.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "common/work_folder.h"
#include "startup/settings_file.h"

namespace fw {
namespace {

OutputSettings OutputSettingsOf(const CliOptions& options) {
  OutputSettings settings;
  settings.quiet = options.quiet;
  if (options.json) {
    settings.mode = OutputMode::Json;
  } else if (IsTerminal(stdout)) {
    settings.mode = OutputMode::Terminal;
    settings.colour = WantsColour(stdout);
    settings.columns = TerminalColumns(stdout);
  }
  return settings;
}

}  // namespace

int RunFetchwellCli(int argc, char** argv) {
  CliOptions options;
  if (const auto status = ParseCliOptions(argc, argv, options, std::cout, std::cerr)) return *status;

  IgnoreBrokenPipe();
  StopSignals stopSignals;  // before any thread exists, so that all of them hold the requests back
  CliOutput output(OutputSettingsOf(options), stdout, stderr);
  // A setting the administrator wrote is never silently ignored: a file that
  // cannot be used stops every command before it does anything.
  std::wstring settingsError;
  if (!LoadSettings(options.settings, settingsError)) {
    output.Error(L"the settings file cannot be used: " + settingsError);
    output.Result(ExitCode::Failed, 0, false);
    return static_cast<int>(ExitCode::Failed);
  }
  CommandControl control;
  // The commands that may use a work folder (every command settles interrupted runs first).
  const bool isJob = options.command == CliCommand::Update || options.command == CliCommand::Install ||
                     options.command == CliCommand::Restore;

  std::atomic<bool> finished{false};
  ExitCode code = ExitCode::Failed;
  std::thread command([&] {
    switch (options.command) {
      case CliCommand::Restore:
        code = RunRestoreCommand(options, output, control);
        break;
      case CliCommand::Update:
      case CliCommand::Install:
        code = RunJobCommand(options, output, control);
        break;
      case CliCommand::Check:
        code = RunCheckCommand(options, output);
        break;
      case CliCommand::Status:
        code = RunStatusCommand(options, output);
        break;
      case CliCommand::List:
        code = RunListCommand(options, output);
        break;
    }
    finished = true;
  });

  bool cancelAnnounced = false;
  while (!finished) {
    if (!stopSignals.Wait(std::chrono::milliseconds(100))) continue;
    if (!control.RequestStop()) {
      // No job has started: nothing has been changed, and the server may take
      // its time-out to answer. End now, without waiting for it.
      output.Error(L"cancelled; nothing was changed");
      output.Result(ExitCode::Cancelled, 0, false);
      if (isJob) RemoveWorkFolder();
      RestoreTerminal();  // _Exit runs no exit handlers
      std::_Exit(static_cast<int>(ExitCode::Cancelled));
    }
    if (!cancelAnnounced) output.Log(L"Cancel requested...");
    cancelAnnounced = true;
  }
  command.join();
  if (isJob) RemoveWorkFolder();
  // Before the stop requests are let go: a console or session that is
  // ending waits for that, and ends the process right after.
  RestoreTerminal();
  return static_cast<int>(code);
}

}  // namespace fw
