#pragma once
// How Windows writes its proxy settings, read without any system call so the
// rules can be tested anywhere: the proxy list of the Internet settings (or
// of an automatic-configuration answer) and the list of hosts that bypass it.
// Internal to fetchwell_net; pure functions, safe on any thread.

#include <string>
#include <string_view>

namespace fw::net_detail {

// The proxy for an HTTPS request from a proxy list: entries separated by ';'
// or blanks, each "host:port" or "scheme=host:port". The "https=" entry wins,
// else the first entry without a scheme; entries for other schemes never
// apply. The result is a proxy URL ("http://" is put before an entry without
// one); empty when the list names no proxy for HTTPS.
std::wstring HttpsProxyFromList(std::wstring_view proxyList);

// True when the host is on the bypass list: entries separated by ';' or
// blanks, each an exact name or a pattern where '*' stands for any run of
// characters ("*.corp", "10.*"), or "<local>" for any name without a dot.
// Letter case does not matter.
bool BypassListMatches(std::wstring_view bypassList, std::wstring_view host);

}  // namespace fw::net_detail
