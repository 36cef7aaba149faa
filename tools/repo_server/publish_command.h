#pragma once
// "fetchwell-repo-server publish": the command line of PublishRepository,
// and what the commands that change a release's rollouts and revocations
// share with it.

#include <string>

#include "repo_server/publish.h"

namespace fw {

// argv[0] is "publish". Returns the process exit code: 0 when published
// (names left out are reported on standard error), 1 when the publish
// failed, 2 for a usage error.
int RunPublishCommand(int argc, char** argv);

struct PublishCommandLine {
  std::string root;
  std::string keyFile;
  std::string basePath;  // empty: "/" for publish, the published one for the other commands
  int expiresInDays = 30;
};

enum class OptionRead { Taken, NotMine, Bad };
// Reads argv[i] (and its value) when it is one of publish's options.
OptionRead ReadPublishOption(int argc, char** argv, int& i, PublishCommandLine& line,
                             const std::string& command);

// Loads the key, publishes with changePolicy and prints the report as
// publish does; the process exit code.
int PublishFromCommandLine(const PublishCommandLine& line, const std::string& command,
                           const decltype(PublishOptions::changePolicy)& changePolicy);

}  // namespace fw
