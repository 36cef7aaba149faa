#pragma once
// Reaching an update server without a window: the server list as the
// window's start-up builds it, and the check of the first server. Where the
// window lets the user pick another server, the tool tries the others only
// when told to.

#include <functional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "startup/settings_file.h"

namespace fw {

class CliOutput;

// The --server values (in order), then the settings file's servers, then the
// built-in ones, as the window builds its list from "-server=" and the file.
std::vector<ServerEntry> ServerListFromOptions(const std::vector<std::string>& servers,
                                               const AdminSettings& settings);

// Checks the first server, and when that fails and tryOthers is set, the
// others in list order. True when one passed; it is then the client's current
// server and the products' versions are known. Otherwise `error` names each
// server tried with its reason and, when others were left untried, the option
// that would try them. Blocks for as long as the requests take.
bool ConnectToServer(HttpClient& client, bool tryOthers, std::wstring& error);

// Trusts the built-in and system release keys and the --trusted-key files
// (see startup/trusted_keys.h). The release check's lines go to log, except
// the note that the repository is used unsigned, which goes to standard
// error alone: the log of a run without keys stays what it always was.
// False with error when a key file is bad.
bool TrustReleaseKeys(HttpClient& client, const std::vector<std::string>& keyFiles,
                      std::function<void(const std::wstring&)> log, CliOutput& output, std::wstring& error);

// The line the window's log starts with: "Server: LABEL (URL)".
std::wstring ServerLine(const HttpClient& client);

}  // namespace fw
