#include "cli/fetchwell_cli.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "common/work_folder.h"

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
  CommandControl control;
  const bool isJob = options.command != CliCommand::List;

  std::atomic<bool> finished{false};
  ExitCode code = ExitCode::Failed;
  std::thread command([&] {
    code = options.command == CliCommand::Restore ? RunRestoreCommand(options, output, control)
           : isJob                                ? RunJobCommand(options, output, control)
                                                  : RunListCommand(options, output);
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
