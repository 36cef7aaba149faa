#pragma once
// Reaching an update server without a window: the server list as the
// window's start-up builds it, and the check of the first server. Where the
// window lets the user pick another server, the tool tries the others only
// when told to.

#include <string>
#include <vector>

#include "net/http_client.h"
#include "startup/settings_file.h"

namespace fw {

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

// The line the window's log starts with: "Server: LABEL (URL)".
std::wstring ServerLine(const HttpClient& client);

}  // namespace fw
