#pragma once
// Copying the updater executable so that its target is never half-written.

#include <string>

namespace fw {

// Copies source to target, replacing a file there: written under a temporary
// name beside the target and renamed over it, with the source's permission
// bits (never setuid, setgid or sticky). False on failure, with the system
// error code left in LastSystemError() and no temporary file behind.
bool CopyFileReplacing(const std::wstring& source, const std::wstring& target);

}  // namespace fw
