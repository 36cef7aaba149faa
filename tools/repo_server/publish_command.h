#pragma once
// "fetchwell-repo-server publish": the command line of PublishRepository.

namespace fw {

// argv[0] is "publish". Returns the process exit code: 0 when published
// (names left out are reported on standard error), 1 when the publish
// failed, 2 for a usage error.
int RunPublishCommand(int argc, char** argv);

}  // namespace fw
