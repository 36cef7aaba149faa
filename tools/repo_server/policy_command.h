#pragma once
// "fetchwell-repo-server rollout | pause | revoke": set a build's share of
// machines (and its schedule), stop it rising, or revoke it; each publishes
// the folder again with a new release manifest of a higher serial.

namespace fw {

// argv[0] is the command's name. The process exit code: 0 when published,
// 1 when the change or the publish failed, 2 for a usage error.
int RunPolicyCommand(int argc, char** argv);

}  // namespace fw
