#pragma once
// fetchwell-cli's program: parses the command line, runs the command on a
// thread of its own while the main thread waits for stop requests, and
// returns the exit status.

namespace fw {

int RunFetchwellCli(int argc, char** argv);

}  // namespace fw
