#pragma once
// The proxy a request goes through when the system, not libcurl, decides it.
// Linux leaves the choice to libcurl (https_proxy, no_proxy, ...). Windows
// does too while a proxy variable is set; otherwise it follows the user's
// Internet settings as WinHTTP reads them: automatic detection and a
// configuration script (asked per request URL, since a script may answer
// differently per host), else the proxy list and its bypass list. Internal
// to fetchwell_net.

#include <string>

namespace fw::net_detail {

enum class ProxyKind {
  Library,  // libcurl's own handling of the environment, as on Linux
  Direct,   // no proxy, whatever the environment says
  Proxy,    // through proxyUrl
};

struct ProxyChoice {
  ProxyKind kind = ProxyKind::Library;
  std::string proxyUrl;  // UTF-8, "http://host:port"; only for Proxy
  std::wstring source;   // where the proxy was set, for the log: "the Windows settings"
};

// The proxy for a GET of url (UTF-8, already checked). A discovery that fails
// (no automatic configuration found, a script that cannot be fetched or run)
// falls back to the proxy list, which may be empty: never an error. Safe on
// any thread; the system's settings are read once per process.
ProxyChoice ChooseProxy(const std::string& url);

}  // namespace fw::net_detail
