#include "net/system_proxy.h"

// Before windows.h: curl brings winsock2.h, which must come first.
#include <curl/curl.h>

#include "common/handles_win.h"
// After windows.h.
#include <winhttp.h>

#include <memory>
#include <mutex>

#include "common/text.h"
#include "net/proxy_rules.h"

namespace fw::net_detail {
namespace {

using UniqueInternetHandle = UniqueWinHandle<HINTERNET, WinHttpCloseHandle>;

constexpr const wchar_t* kSource = L"the Windows settings";
// The resolver fetches a configuration script within these limits.
constexpr int kResolveTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kTransferTimeoutMs = 30000;

// Takes a string WinHTTP allocated with GlobalAlloc.
std::wstring TakeGlobalText(LPWSTR text) {
  if (!text) return {};
  std::wstring copy(text);
  GlobalFree(text);
  return copy;
}

// The variables libcurl takes an HTTPS proxy from. libcurl reads the
// process environment, so this does too (not the C runtime's copy).
bool ProxyVariableSet() {
  for (const wchar_t* name : {L"https_proxy", L"HTTPS_PROXY", L"all_proxy", L"ALL_PROXY"}) {
    wchar_t first[2] = {};
    const DWORD length = GetEnvironmentVariableW(name, first, 2);
    if (length > 0) return true;  // set and not empty
  }
  return false;
}

std::wstring HostOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  const std::wstring wide = Utf8ToWide(host);
  curl_free(host);
  return wide;
}

ProxyChoice ProxyFromEntry(const std::wstring& proxyUrl) {
  if (proxyUrl.empty()) return {ProxyKind::Direct, {}, {}};
  return {ProxyKind::Proxy, WideToUtf8(proxyUrl), kSource};
}

// The user's Internet settings, read once, and the WinHTTP session that
// runs automatic detection and configuration scripts for the whole run.
class WindowsProxySettings {
 public:
  WindowsProxySettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;  // unreadable: direct
    autoDetect_ = config.fAutoDetect != FALSE;
    scriptUrl_ = TakeGlobalText(config.lpszAutoConfigUrl);
    proxyList_ = TakeGlobalText(config.lpszProxy);
    bypassList_ = TakeGlobalText(config.lpszProxyBypass);
  }

  ProxyChoice Choose(const std::string& url) {
    if (autoDetect_ || !scriptUrl_.empty()) {
      ProxyChoice discovered;
      if (Discover(url, discovered)) return discovered;
    }
    if (proxyList_.empty() || BypassListMatches(bypassList_, HostOf(url))) return {ProxyKind::Direct, {}, {}};
    return ProxyFromEntry(HttpsProxyFromList(proxyList_));
  }

 private:
  // Asks WinHTTP's resolver; false when discovery gave no answer.
  bool Discover(const std::string& url, ProxyChoice& choice) {
    // One resolution at a time: the script engine behind the resolver is
    // process-wide, and a second caller would only repeat the detection.
    std::lock_guard lock(mutex_);
    if (discoveryFailed_ || !OpenSession()) return false;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect_) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!scriptUrl_.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = scriptUrl_.c_str();
    }
    const std::wstring wideUrl = Utf8ToWide(url);
    WINHTTP_PROXY_INFO info{};
    BOOL resolved = WinHttpGetProxyForUrl(session_.Get(), wideUrl.c_str(), &options, &info);
    if (!resolved && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
      // The script's server wants the user's logon: offer it only when asked.
      options.fAutoLogonIfChallenged = TRUE;
      resolved = WinHttpGetProxyForUrl(session_.Get(), wideUrl.c_str(), &options, &info);
    }
    if (!resolved) {
      const DWORD failure = GetLastError();
      // Nothing to detect or no script to fetch holds for every URL of the
      // run; asking again would only repeat the wait on each request.
      if (failure == ERROR_WINHTTP_AUTODETECTION_FAILED || failure == ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT)
        discoveryFailed_ = true;
      return false;
    }
    const std::wstring proxyList = TakeGlobalText(info.lpszProxy);
    static_cast<void>(TakeGlobalText(info.lpszProxyBypass));
    choice =
        ProxyFromEntry(info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? HttpsProxyFromList(proxyList)
                                                                            : std::wstring());
    return true;
  }

  bool OpenSession() {
    if (session_.IsValid()) return true;
    session_ = UniqueInternetHandle(WinHttpOpen(L"Norvik-Fetchwell/2.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_.IsValid()) return false;
    WinHttpSetTimeouts(session_.Get(), kResolveTimeoutMs, kConnectTimeoutMs, kTransferTimeoutMs,
                       kTransferTimeoutMs);
    return true;
  }

  bool autoDetect_ = false;
  std::wstring scriptUrl_;
  std::wstring proxyList_;
  std::wstring bypassList_;
  std::mutex mutex_;  // guards what follows
  UniqueInternetHandle session_;
  bool discoveryFailed_ = false;
};

}  // namespace

ProxyChoice ChooseProxy(const std::string& url) {
  if (ProxyVariableSet()) return {};
  static WindowsProxySettings settings;
  return settings.Choose(url);
}

}  // namespace fw::net_detail
