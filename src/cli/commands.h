#pragma once
// fetchwell-cli's subcommands. Each runs on the command thread, reports
// through the output and returns the exit status.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/command_control.h"
#include "cli/exit_codes.h"
#include "jobs/installed_record.h"

namespace fw {

// list: what the server offers, product by product and version by version.
ExitCode RunListCommand(const CliOptions& options, CliOutput& output);

// update and install: the window's job, chosen from the options. Uses this
// run's work folder, which the caller removes afterwards.
ExitCode RunJobCommand(const CliOptions& options, CliOutput& output, CommandControl& control);

// The copy of the updater that a job leaves in the program folder is the
// window program, which the tool is installed beside; never the tool itself.
// An interrupted job's journal is trusted only when it names that program.
std::wstring WindowProgramPath();

// restore: the folder brought back to a backup beside it (or the backups listed).
ExitCode RunRestoreCommand(const CliOptions& options, CliOutput& output, CommandControl& control);

// check: whether a newer build than the folder's record names is offered
// (exit status 0 or 100); nothing is downloaded or changed.
ExitCode RunCheckCommand(const CliOptions& options, CliOutput& output);

// status: the folder's installation record; no server is needed.
ExitCode RunStatusCommand(const CliOptions& options, CliOutput& output);

// Settles the jobs of runs that died half-way, as every command does before
// it reads a folder; what it found and did goes to log.
void SettleBeforeCommand(const std::function<void(const std::wstring&)>& log);
// The same for a command without a log of its own: the lines go to the
// output and, when there are any, to the log file.
void SettleBeforeCommand(CliOutput& output);

// Why nothing can be reported about the folder: a job on it is unfinished
// (another Fetchwell works on it now, or its settle failed). Empty when none.
std::wstring UnfinishedJobText(const std::wstring& folder);

// An installation record as the JSON output shows it.
nlohmann::json RecordJson(const InstalledRecord& record);

}  // namespace fw
