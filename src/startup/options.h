#pragma once
// The command line: what a user, another program or an older updater asks of this run.

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"  // ParseUnsigned32, which the options use

namespace fw {

struct UpdaterOptions {
  std::wstring progPath;                      // "prog_path", normalised
  std::wstring serverArg;                     // "server", raw: servers separated by ","
  bool autoRun = false;                       // "auto"
  bool relaunched = false;                    // "relaunched"
  bool noSelfUpdate = false;                  // "no_selfupdate"
  bool forceSelfUpdate = false;               // "force_selfupdate": recorded only
  std::uint32_t parentPid = 0;                // "parent_pid"
  std::vector<std::wstring> trustedKeyFiles;  // "trusted_key", repeatable: release keys to trust
  std::vector<std::wstring> arguments;        // every argument after the program's path, as given
};

// Parses the arguments after the program's own path. Never fails; unknown
// options and plain words are ignored but kept in `arguments`.
UpdaterOptions ParseCommandLine(const std::vector<std::wstring>& arguments);
// The same from main's argument vector (UTF-8), skipping argv[0].
UpdaterOptions ParseCommandLine(int argc, const char* const* argv);

}  // namespace fw
