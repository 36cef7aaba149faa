#pragma once
// Each run keeps its downloads in a folder of its own, named after its process id.

#include <string>

namespace fw {

// This run's work folder. The first call empties or creates it; later calls
// only return the stored path (the first call happens at start-up, before any
// worker thread exists). Never fails visibly.
std::wstring GetWorkFolder();

// Removes the work folders ("<pid>") and relaunch folders ("run-<pid>") of
// runs that have ended. Spares this run's folder and the folder this
// executable runs from. Reports nothing.
void CleanStaleWorkFolders();

// Removes this run's work folder, then the common root when no other run's
// folder is left in it. Failures are ignored.
void RemoveWorkFolder();

}  // namespace fw
