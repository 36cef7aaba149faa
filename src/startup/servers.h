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

// A server address an administrator or a user typed, as a base URL
// (NormalizeServerUrl): only HTTPS, with a host and no blanks. False with
// `why` worded for the user otherwise.
bool CheckServerText(std::wstring_view text, std::wstring& url, std::wstring& why);

// The server the user typed in the server choice, for this run only: its
// index in the client's list, where it is added (labelled "Entered") unless
// the list has its URL already. -1 with `why` when the text is no HTTPS
// server address. Only while no other thread uses the client.
int AddTypedServer(HttpClient& client, std::wstring_view text, std::wstring& why);

// A server's own name for the splash, the log and the server choice: the
// host (and port) of its base URL ("updates.example.com", "localhost:8443").
std::wstring ServerHostLabel(const std::wstring& url);

// The labels that say where a server came from.
inline constexpr wchar_t kSettingsServerLabel[] = L"Settings file";
inline constexpr wchar_t kTypedServerLabel[] = L"Entered";

// The server as messages name it ("Connecting to ...", "Cannot connect to
// ..."): its label, except for the labels above, which say where a server
// came from and would read as if that (the file) could not be reached.
std::wstring ServerName(const ServerEntry& server);

// The run's server list: every non-empty piece of serverArg (split at ",")
// labelled by its host (ServerHostLabel), in order and duplicates kept, then the settings
// file's servers (base URLs) labelled "Settings file", then each built-in
// server whose URL is not listed yet (letter case ignored).
std::vector<ServerEntry> BuildServerList(const std::wstring& serverArg,
                                         const std::vector<std::wstring>& settingsServers = {});

}  // namespace fw
