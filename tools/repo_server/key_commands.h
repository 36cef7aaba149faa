#pragma once
// "fetchwell-repo-server keygen" and "endorse-key": the key pair a vendor
// signs releases with, and the statement by which a trusted key hands trust
// on to a new one.

namespace fw {

// argv[0] is the command's name. Return the process exit code: 0 done,
// 1 failed (reason on standard error), 2 usage error.
int RunKeygenCommand(int argc, char** argv);
int RunEndorseKeyCommand(int argc, char** argv);

}  // namespace fw
