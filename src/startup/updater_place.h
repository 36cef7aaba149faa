#pragma once
// Whether the self-update may put a new updater where the running one is.
// An updater that a package manager installed is the package manager's to
// replace (the package's files would no longer match its records), and one
// the user cannot write is not theirs to replace. Safe on any thread.

#include <string>

namespace fw {

// Why the updater executable at the path must stay as it is, worded for the
// log ("it belongs to the package fetchwell"); empty when the self-update
// may replace it.
std::wstring UpdaterReplacementRefusal(const std::wstring& executablePath);

// The platform's part: a package manager owns the file, or the user may not
// write it. Empty when neither holds.
std::wstring SystemOwnedUpdaterReason(const std::wstring& executablePath);

}  // namespace fw
