#pragma once
// The update servers: the two built-in ones and those given with "-server=".

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace fw {

// How long the check of a server at start-up may take in all, so that a
// server that never answers (or trickles its answer) cannot hold it for ever.
constexpr std::chrono::seconds kServerCheckTimeout{90};

// The built-in servers in their fixed order: the service host, labelled with
// its own name, then the update host, labelled "Cloudflare".
std::vector<ServerEntry> MakeDefaultServers();

// One server text from the command line as a base URL: trimmed, "https://"
// put in front unless it names a scheme, "/" at the end. Blank text gives
// empty text; nothing else is validated (a bad host fails the server check).
std::wstring NormalizeServerUrl(std::wstring_view text);

// The run's server list: every non-empty piece of serverArg (split at ",")
// labelled "Command line", in order and duplicates kept, then each built-in
// server whose URL is not listed yet (letter case ignored).
std::vector<ServerEntry> BuildServerList(const std::wstring& serverArg);

}  // namespace fw
