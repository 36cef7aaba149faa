#pragma once
// CUpdaterApp: Fetchwell's start-up, from the parsed options to the closed
// main window. Everything runs on the GUI thread; the one QApplication must
// exist before InitInstance is called.

#include "startup/options.h"

namespace fw {

class CUpdaterApp {
 public:
  explicit CUpdaterApp(UpdaterOptions options);
  ~CUpdaterApp();

  // Tidies up after earlier runs, connects to a server (letting the user pick
  // another when the first fails), updates the updater itself, runs the main
  // window and removes this run's work folder. Returns false on every path:
  // when it returns, the program ends.
  bool InitInstance();
  // After InitInstance: the exit status of the run (WindowExit).
  int ExitCode() const { return exitCode; }

 private:
  UpdaterOptions options;
  int exitCode = 0;
};

}  // namespace fw
