#pragma once
// fetchwell-cli's command line: GNU-style options for the subcommands list,
// update and install, parsed with CLI11.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "jobs/bad_builds.h"
#include "startup/settings_file.h"

namespace fw {

enum class CliCommand { List, Update, Install, Restore, Check, Status };

struct CliOptions {
  CliCommand command = CliCommand::List;
  std::vector<std::string> servers;      // tried before the built-in servers, in order
  bool tryOtherServers = false;          // when the first server fails, try the rest in turn
  std::vector<std::string> trustedKeys;  // release key files to trust, besides the built-in and system ones
  std::string product;                   // id or display name; empty: decided by the folder
  bool json = false;                     // one JSON object per line
  bool quiet = false;                    // nothing on standard output (JSON: the result only)

  // update and install only.
  std::string progPath;
  std::string version;  // empty: the newest available
  std::string build;    // empty or "latest": the newest
  std::string config;   // install only; empty: the only one, if there is only one
  bool beta = false;
  bool stable = false;          // the stable channel even where the settings file chooses beta
  bool reinstall = false;       // update: also when the newest build is installed already
  bool allowDowngrade = false;  // update and check: a build older than the installed one may be chosen
  bool yes = false;
  bool forceClose = false;
  bool continueWithoutBackup = false;
  bool shortcut = false;
  bool start = false;
  int verifyStartSeconds = 0;  // update: start the program and watch it this long for a crash (0: no)

  // update and restore: backups kept beside the folder (none: the settings' or the default).
  std::optional<std::size_t> keepBackups;

  // restore only.
  std::string backup;        // backup file name, or "latest" (the default)
  bool listBackups = false;  // only list the backups

  // Not options: the administrator's settings file, read after the parse.
  AdminSettings settings;
  // The builds the publisher revoked, for the way back and the choice.
  std::vector<BadBuild> revokedBuilds;
};

// Parses the arguments into `options`. Returns nothing when the command is
// to run; otherwise the exit status: 0 after --help or --version (printed on
// `out`), 2 after a usage error (explained on `err`).
std::optional<int> ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::ostream& out,
                                   std::ostream& err);

}  // namespace fw
