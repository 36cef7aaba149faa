#pragma once
// The whole program behind main(): reads the options from argv before
// QApplication takes its own options out of it, then runs start-up to its
// end. Returns the process exit code (WindowExit): --help and a missing
// display end before any window.

namespace fw {

int RunFetchwell(int argc, char** argv);

}  // namespace fw
