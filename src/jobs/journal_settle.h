#pragma once
// Settling what a run that died left behind, before anything else touches
// the folder. The rule: an update or install that had not finished writing
// its packages goes back to exactly the old tree (an update from its backup
// and the journal's lists, an install by removing or emptying its folder);
// one whose packages were all written keeps the new tree. An update without
// a backup to go back to is finished forward from its verified packages
// instead. Leftover temporary files of the pattern go in every case.

#include <functional>
#include <string>

namespace fw {

using SettleLogFn = std::function<void(const std::wstring& line)>;

// Settles one journal and removes it. The caller holds the folder's lock.
// Logs what it found and what it did; false when the folder could not be
// brought to either tree (the log then says how to restore it by hand).
bool SettleJournal(const std::wstring& journalPath, const SettleLogFn& log);

// At start-up: settles every journal below the state folder whose folder no
// running Fetchwell holds. Returns how many it settled.
int SettleInterruptedJobs(const std::wstring& stateFolder, const SettleLogFn& log);

}  // namespace fw
