#pragma once
// The release keys this run trusts: those built in (the CMake option
// FETCHWELL_TRUSTED_KEY_FILES), the system's (*.pub in SystemTrustedKeyFolder)
// and those named on the command line (-trusted_key=, --trusted-key). With
// none, repositories are used unsigned, as before signed releases existed.

#include <functional>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace fw {

// Linux: /etc/fetchwell/trusted-keys; Windows: "trusted-keys" beside the executable.
std::wstring SystemTrustedKeyFolder();

// Reads every trusted key, in the order built in, system folder (by file
// name), command line; a key named twice counts once. False with a reason
// naming the file when one cannot be read or is not a minisign public key.
bool LoadTrustedKeys(const std::vector<std::wstring>& keyFiles, const std::wstring& systemFolder,
                     std::vector<TrustedKey>& keys, std::wstring& error);

// Gives the client the trusted keys (serials kept in GetUserStateFolder(),
// carried over once from GetStateRoot(), where earlier versions kept them) and the
// report for the release check's log lines. False with error as
// LoadTrustedKeys; the client's server checks then fail with that error too.
bool ConfigureReleaseTrust(HttpClient& client, const std::vector<std::wstring>& keyFiles,
                           ReleaseReportFn report, std::wstring& error);

}  // namespace fw
