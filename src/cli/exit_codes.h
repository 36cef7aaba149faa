#pragma once
// fetchwell-cli's exit status: what a script can rely on.

#include <string>

namespace fw {

enum class ExitCode : int {
  Done = 0,               // the job (or the listing) succeeded
  Failed = 1,             // the server, the folder or the job failed; the reason is on standard error
  Usage = 2,              // the command line must change: an option, a value, a choice left open
  Cancelled = 3,          // a stop request (SIGINT, SIGTERM; Ctrl+C) ended it, after the job's own clean-up
  DoneWithWarnings = 4,   // the job succeeded; its log names the warnings
  NotConfirmed = 5,       // nothing was changed: the job needs --yes
  UpdateAvailable = 100,  // check: a newer build is offered (package tools answer so)
};

// The table of exit statuses as --help and the manual page show it.
std::string ExitCodeHelp();

}  // namespace fw
