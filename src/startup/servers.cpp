#include "startup/servers.h"

#include <algorithm>

#include "common/text.h"

namespace fw {
namespace {

const wchar_t kCommandLineLabel[] = L"Command line";

}  // namespace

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

std::vector<ServerEntry> BuildServerList(const std::wstring& serverArg) {
  std::vector<ServerEntry> servers;
  std::size_t start = 0;
  while (start <= serverArg.size()) {
    std::size_t end = serverArg.find(L',', start);
    if (end == std::wstring::npos) end = serverArg.size();
    std::wstring url = NormalizeServerUrl(std::wstring_view(serverArg).substr(start, end - start));
    if (!url.empty()) servers.push_back({kCommandLineLabel, std::move(url)});
    start = end + 1;
  }
  for (ServerEntry& server : MakeDefaultServers()) {
    const bool listed = std::any_of(servers.begin(), servers.end(), [&](const ServerEntry& entry) {
      return EqualsIgnoringCase(entry.url, server.url);
    });
    if (!listed) servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace fw
