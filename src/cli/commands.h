#pragma once
// fetchwell-cli's subcommands. Each runs on the command thread, reports
// through the output and returns the exit status.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "choice/way_back.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/command_control.h"
#include "cli/exit_codes.h"
#include "jobs/installed_record.h"
#include "jobs/update_job.h"
#include "net/http_client.h"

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

// The bad builds known here: the revocations the options carry, those of
// the connected client's signed release (when given), and the builds marked
// bad on this machine (a file that cannot be read goes to log).
std::vector<BadBuild> KnownBadBuilds(const CliOptions& options,
                                     const std::function<void(const std::wstring&)>& log,
                                     const HttpClient* client = nullptr);

// The folder's installation record and its way back, when its build is bad.
struct WayBackPlan {
  bool hasRecord = false;
  InstalledRecord record;
  WayBack way;                     // kind Nothing: no record, or its build is not bad
  std::vector<BuildInfo> offered;  // read only when no backup serves
};

// Plans the way back: the backups beside the folder first; the server's
// list of the record's version and channel only when none serves (none
// with a null client). A list that cannot be read goes to log.
WayBackPlan PlanWayBack(const HttpClient* client, const std::wstring& folder,
                        const std::vector<BadBuild>& bads,
                        const std::function<void(const std::wstring&)>& log);

// The "badBuild" field of the JSON output: why, reason and the way back; null when the build is good.
nlohmann::json WayBackJson(const WayBackPlan& plan);

// Runs a restore request as fetchwell-cli runs its jobs (no server; the
// answers and backups kept the options give): Cancelled, Failed when it did
// not complete, else Done or DoneWithWarnings with the job's count in warnings.
ExitCode RunRestoreJob(JobRequest request, const CliOptions& options, CliOutput& output,
                       CommandControl& control, std::int32_t& warnings);

// Restores the plan's backup (kind RestoreBackup) with the restore job and
// logs where the folder returned from; the exit status.
ExitCode RunWayBackRestore(const WayBackPlan& plan, const CliOptions& options, CliOutput& output,
                           CommandControl& control);

}  // namespace fw
