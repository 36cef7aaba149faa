#pragma once
// fetchwell-cli's subcommands. Each runs on the command thread, reports
// through the output and returns the exit status.

#include <string>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/command_control.h"
#include "cli/exit_codes.h"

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

}  // namespace fw
