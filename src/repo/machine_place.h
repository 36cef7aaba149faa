#pragma once
// The machine's id for rollouts: 16 random bytes as hex, kept in the state
// folder beside the release serials ("machine-id") and made once. The file
// is read only when a regular file stands at its name (never through a
// link), and made under a lock file and a rename, so two runs at once end
// with one id.

#include <string>

namespace fw {

inline constexpr const wchar_t* kMachineIdFile = L"machine-id";
inline constexpr const wchar_t* kMachineIdLockFile = L"machine-id.lock";

// The id kept in folder, made when none is there (a damaged one is made
// anew). False with the reason when it can neither be read nor made. Blocks
// up to a few seconds for another run's lock. Any thread.
bool LoadMachineId(const std::wstring& folder, std::string& id, std::wstring& error);

}  // namespace fw
