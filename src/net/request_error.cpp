// The user's text for a request that failed: which server or proxy, the
// likely cause in the user's words, then curl's message and code as the
// technical detail. curl's error buffer tells the causes apart that share a
// code (a refused connection from an unreachable host, an untrusted
// certificate from one made out for another name).

#include <curl/curl.h>

#include <cerrno>
#include <string_view>

#include "common/file_system.h"
#include "common/text.h"
#include "net/curl_request.h"
#include "net/http_client.h"

namespace fw::net_detail {
namespace {

// "host:port" of a URL as the user typed it (no user part, no path).
std::wstring HostOfRequest(const std::string& url) {
  std::string_view rest(url);
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Done after the path is cut, so an '@' in the path or query is not taken for a user part; rfind
  // drops everything up to the last '@'.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // Escaped because the URL's text ends up in a message shown to the user.
  return EscapeControlCharacters(Utf8ToWide(rest));
}

// The host name alone: what a name lookup looks for.
std::wstring NameOfHost(const std::wstring& host) {
  // A bracketed literal keeps its brackets and loses the port after them: "[::1]:443" gives
  // "[::1]". Otherwise the text from the last ':' goes, and a host without ':' comes back whole.
  if (!host.empty() && host.front() == L'[') return host.substr(0, host.find(L']') + 1);
  return host.substr(0, host.rfind(L':'));
}

// Only the detail is lowered, so words must be passed in lower case, as each caller here does.
bool Says(const std::string& detail, std::string_view words) {
  const std::string lower = ToLowerAscii(detail);
  return lower.find(words) != std::string::npos;
}

// The proxy the request went through, as "proxy URL (from SOURCE)"; empty
// when it went direct or libcurl chose from the environment.
std::wstring ChosenProxy(const RequestSettings& settings) {
  // Direct and Library both give empty, so callers blame the host instead of a proxy.
  if (settings.proxy.kind != ProxyKind::Proxy) return {};
  return L"proxy " + EscapeControlCharacters(Utf8ToWide(settings.proxy.proxyUrl)) + L" (from " +
         settings.proxy.source + L")";
}

// A proxy the environment names, which libcurl uses unless no_proxy exempts the host.
std::wstring EnvironmentProxy() {
  // Read in this order and the first non-empty value wins, so https_proxy hides all_proxy.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const std::wstring value = GetEnvironmentText(name);
    if (!value.empty()) return EscapeControlCharacters(value) + L" (from " + Utf8ToWide(name) + L")";
  }
  return {};
}

// Only for Library, where libcurl may have taken a proxy from the environment. Adds a hedged
// clause, or nothing when no variable is set.
std::wstring MaybeTheProxy(const RequestSettings& settings) {
  if (settings.proxy.kind != ProxyKind::Library) return {};
  const std::wstring proxy = EnvironmentProxy();
  return proxy.empty() ? std::wstring()
                       : L"; if the proxy " + proxy + L" is used for it, that proxy may be down";
}

std::wstring CertificateText(const std::wstring& host, const RequestSettings& settings,
                             const std::string& detail) {
  const std::wstring of = L"The certificate of " + host;
  // Tests run from the most specific cause down: name mismatch, expiry, not yet valid, revocation.
  // Anything else falls through to an untrusted authority.
  if (Says(detail, "subject name") || Says(detail, "host name") || Says(detail, "hostname") ||
      Says(detail, "cn_no_match")) {
    return of +
           L" is not made out for that name: use the name the certificate holds, or the connection is "
           L"being intercepted." +
           NameMismatchAdvice(settings.url);
  }
  if (Says(detail, "expired")) {
    return of +
           L" has expired (or this computer's clock is wrong): the server's administrator must renew it.";
  }
  if (Says(detail, "not yet valid")) {
    return of + L" is not valid yet: check this computer's date and time.";
  }
  if (Says(detail, "revoked")) return of + L" has been revoked: the server's administrator must replace it.";
  // The catch-all adds both the platform's trust advice for settings.caFile and its name advice
  // for the URL.
  return of + L" is not signed by a certificate authority this computer trusts. " +
         TrustAdvice(settings.caFile) + NameMismatchAdvice(settings.url);
}

// The system's error of the failed connect: ECONNREFUSED, or Winsock's
// WSAECONNREFUSED (curl hands on WSAGetLastError there).
bool Refused(const ResponseHead& head) {
  constexpr long kWinsockRefused = 10061;
  // The detail text is checked too, so a refusal is still recognised when osError holds some other
  // value.
  return head.osError == ECONNREFUSED || head.osError == kWinsockRefused || Says(head.errorDetail, "refused");
}

std::wstring ConnectText(const std::wstring& host, const RequestSettings& settings,
                         const ResponseHead& head) {
  const std::wstring proxy = ChosenProxy(settings);
  const bool refused = Refused(head);
  // With an explicit proxy, a failed connect is about the proxy, so the target host is not named.
  if (!proxy.empty()) {
    return L"Cannot connect to the " + proxy +
           (refused ? L": it refuses connections (is it running, at that address and port?)"
                    : L": it cannot be reached from this computer") +
           L"; check the proxy setting.";
  }
  // Direct or library-chosen: the host is blamed, and MaybeTheProxy's hedge comes before the
  // closing full stop.
  return (refused
              ? host +
                    L" refuses connections: no server is running at that address and port, or a "
                    L"firewall turns the connection away"
              : host + L" cannot be reached: check the address, the network connection and any firewall") +
         MaybeTheProxy(settings) + L".";
}

std::wstring TimeoutText(const std::wstring& host, const RequestSettings& settings,
                         const std::string& detail) {
  // Only a timeout while connecting, as curl's detail says, points at a dead server or a dropping
  // firewall. Any other timeout means the transfer began but ran slow.
  if (Says(detail, "connection timed out") || Says(detail, "connection time-out") ||
      Says(detail, "connect timed out")) {
    const std::wstring proxy = ChosenProxy(settings);
    if (!proxy.empty()) return L"No answer from the " + proxy + L" in time; check the proxy setting.";
    return host + L" did not answer in time: the server may be down, or a firewall drops the connection" +
           MaybeTheProxy(settings) + L".";
  }
  return host +
         L" took too long to answer: the server or the network is slow or overloaded; try again later.";
}

std::wstring CauseText(long curlCode, const RequestSettings& settings, const ResponseHead& head) {
  const std::wstring host = HostOfRequest(settings.url);
  const std::string& detail = head.errorDetail;
  const std::wstring proxy = ChosenProxy(settings);
  // Checked before the curl code: a chosen proxy that answered 300 or more is the cause, whatever
  // code curl reports. 407 gets the log-in text; every other status gets the allow-through advice.
  if (!proxy.empty() && head.proxyStatus >= 300) {
    return FormatText(L"The %s refused to open a connection to %s (it answered HTTP %ld)%s", proxy, host,
                      head.proxyStatus,
                      head.proxyStatus == 407 ? L": it wants a log-in, which Fetchwell cannot give; ask for "
                                                L"this server to be allowed without one."
                                              : L"; ask for this server to be allowed through it.");
  }
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      // With no explicit proxy the name can only have come from the environment, so the variables
      // are named instead.
      return L"The proxy's name was not found: check the proxy setting" +
             (proxy.empty() ? std::wstring(L" (the environment's https_proxy or all_proxy)")
                            : L" of the " + proxy) +
             L".";
    case CURLE_COULDNT_RESOLVE_HOST:
      // NameOfHost drops the port, because the lookup failed on the name alone.
      return L"The server name " + NameOfHost(host) +
             L" was not found: check the address for typing errors, and that this computer is on the network "
             L"and can look names up (DNS).";
    case CURLE_COULDNT_CONNECT:
      return ConnectText(host, settings, head);
    case CURLE_OPERATION_TIMEDOUT:
      return TimeoutText(host, settings, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateText(host, settings, detail);
    case CURLE_SSL_CONNECT_ERROR:
      return L"No secure connection could be made with " + host +
             L": the server may not speak HTTPS at this address and port, or only an older TLS than 1.2, or "
             L"something on the way interferes.";
    case CURLE_SSL_CACERT_BADFILE:
      return L"The certificate bundle " + EscapeControlCharacters(settings.caFile) +
             L" (named by SSL_CERT_FILE or CURL_CA_BUNDLE) cannot be read: correct or unset the variable.";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return host + L" sent Fetchwell on to an address that is not HTTPS, which it does not follow.";
    case CURLE_TOO_MANY_REDIRECTS:
      return host + L" redirected the request too often (a loop in the server's configuration?).";
    // All four mean the connection ended before a full answer came, so a retry is the only advice.
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return L"The connection to " + host + L" broke off; try again.";
    // Other codes get a generic cause; the technical text after it still carries curl's detail.
    default:
      return L"The request to " + host + L" failed.";
  }
}

}  // namespace

std::wstring RequestErrorText(long curlCode, const RequestSettings& settings, const ResponseHead& head) {
  // The cause comes first and curl's text after the dash, e.g. "The server name host was not
  // found: ... (DNS). - " followed by HttpErrorText for the code.
  return CauseText(curlCode, settings, head) + L" - " + HttpErrorText(curlCode);
}

}  // namespace fw::net_detail
