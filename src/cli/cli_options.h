#pragma once
// fetchwell-cli's command line: GNU-style options for the subcommands list,
// update and install, parsed with CLI11.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fw {

enum class CliCommand { List, Update, Install, Restore };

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
  bool yes = false;
  bool forceClose = false;
  bool continueWithoutBackup = false;
  bool shortcut = false;
  bool start = false;

  // restore only.
  std::string backup;        // backup file name, or "latest" (the default)
  bool listBackups = false;  // only list the backups
};

// Parses the arguments into `options`. Returns nothing when the command is
// to run; otherwise the exit status: 0 after --help or --version (printed on
// `out`), 2 after a usage error (explained on `err`).
std::optional<int> ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::ostream& out,
                                   std::ostream& err);

}  // namespace fw
