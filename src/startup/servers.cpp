/*
 * Turns server texts from the command line, the settings file and the user into base URLs, and
 * assembles the run's server list. NormalizeServerUrl gives the common form that CheckServerText
 * validates and BuildServerList builds on. Entries are compared by URL with letter case ignored,
 * so built-in and typed servers are not added twice.
 */
#include "startup/servers.h"

#include <algorithm>

#include "common/text.h"

namespace fw {
namespace {}  // namespace

std::wstring ServerHostLabel(const std::wstring& url) {
  const std::size_t scheme = url.find(L"://");
  const std::size_t start = scheme == std::wstring::npos ? 0 : scheme + 3;
  const std::wstring host = url.substr(start, url.find(L'/', start) - start);
  return host.empty() ? url : host;
}

std::vector<ServerEntry> MakeDefaultServers() {
  const std::wstring serviceHost = Utf8ToWide(FETCHWELL_SERVER1_HOST);
  const std::wstring updateHost = Utf8ToWide(FETCHWELL_SERVER2_HOST);
  return {
      {serviceHost, L"https://" + serviceHost + L"/"},
      {L"Cloudflare", L"https://" + updateHost + L"/"},
  };
}

std::wstring NormalizeServerUrl(std::wstring_view text) {
  std::wstring url = Trim(text);
  if (url.empty()) return url;
  if (url.size() < 3 || url.find(L"://") == std::wstring::npos) url.insert(0, L"https://");
  if (url.back() != L'/') url += L'/';
  return url;
}

bool CheckServerText(std::wstring_view text, std::wstring& url, std::wstring& why) {
  url = NormalizeServerUrl(text);
  if (url.empty()) {
    why = L"no server address given";
    return false;
  }
  if (!ToLower(url).starts_with(L"https://")) {
    why = L"only https:// servers can be used: " + EscapeControlCharacters(url);
    return false;
  }
  const std::wstring rest = url.substr(8);
  const std::wstring host = rest.substr(0, rest.find(L'/'));
  if (host.empty() || host.front() == L':' || url.find_first_of(L" \t\r\n") != std::wstring::npos) {
    why = L"not a server address: " + EscapeControlCharacters(url);
    return false;
  }
  return true;
}

std::wstring ServerName(const ServerEntry& server) {
  if (server.label == kSettingsServerLabel) return L"the server from the settings file";
  if (server.label == kTypedServerLabel) return L"the server entered";
  return server.label;
}

int AddTypedServer(HttpClient& client, std::wstring_view text, std::wstring& why) {
  std::wstring url;
  if (!CheckServerText(text, url, why)) return -1;
  const std::vector<ServerEntry>& servers = client.Servers();
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // A URL that is already listed returns its index, so typing it again adds nothing.
    if (EqualsIgnoringCase(servers[i].url, url)) return static_cast<int>(i);
  }
  return client.AddServer({kTypedServerLabel, url});
}

std::vector<ServerEntry> BuildServerList(const std::wstring& serverArg,
                                         const std::vector<std::wstring>& settingsServers) {
  std::vector<ServerEntry> servers;
  std::size_t start = 0;
  // The <= lets the piece after a trailing comma, or an empty serverArg, be looked at; empty
  // pieces normalize to empty text and are skipped.
  while (start <= serverArg.size()) {
    std::size_t end = serverArg.find(L',', start);
    if (end == std::wstring::npos) end = serverArg.size();
    std::wstring url = NormalizeServerUrl(std::wstring_view(serverArg).substr(start, end - start));
    // Named by its host, as the built-in ones are: several given at once stay apart.
    if (!url.empty()) servers.push_back({ServerHostLabel(url), std::move(url)});
    start = end + 1;
  }
  for (const std::wstring& url : settingsServers) servers.push_back({kSettingsServerLabel, url});
  for (ServerEntry& server : MakeDefaultServers()) {
    const bool listed = std::any_of(servers.begin(), servers.end(), [&](const ServerEntry& entry) {
      return EqualsIgnoringCase(entry.url, server.url);
    });
    if (!listed) servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace fw
