#pragma once
// Runs on different folders may need the same cached package. The run that
// takes a package holds it from its download to the end of its job, so no
// other run rewrites or removes a file that a job has verified and has yet
// to extract; the others wait for it, then use what it downloaded.

#include <string>

#include "jobs/folder_lock.h"

namespace fw {

// Where the lock of a package file lives below Fetchwell's state folder.
std::wstring PackageLockPath(const std::wstring& stateFolder, const std::wstring& packageFile);

// "  Waiting until another Fetchwell run (process 1234, since 2026-12-16 13:40:02) has finished with NAME"
std::wstring PackageWaitText(const LockHolder& holder, const std::wstring& packageName);

}  // namespace fw
