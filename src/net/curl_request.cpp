/*
 * Runs one HTTPS GET on its own curl easy handle and hands the response to the caller's sink.
 * CheckRequest is meant to run first: it rejects a closed session, a URL curl cannot split or
 * whose host, path or query is too long, and any scheme but HTTPS. PerformGet resets the
 * ResponseHead, sets the handle up and points three callbacks at one Transfer on its stack.
 * OnHeaderLine fills the head, OnBodyData passes the body to the BodySink, and OnTransferInfo ends
 * the transfer when it is cancelled or stalled.
 */
#include "net/curl_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "net/broken_pipe.h"
#include "net/http_client.h"

namespace fw::net_detail {
namespace {

// Limits of the URL parts a request accepts; longer parts make the URL invalid.
constexpr std::size_t kMaxHostChars = 256;
constexpr std::size_t kMaxPathChars = 4096;
constexpr std::size_t kMaxQueryChars = 1024;

// The connect phase alone may take 30 s. The receive buffer is 256 KiB, and redirects stop after
// 10 hops.
constexpr long kConnectTimeoutMs = 30000;
constexpr long kBufferBytes = 262144;
constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgent = "Norvik-Fetchwell/2.0";

// These deleters let unique_ptr release each curl object on every return path, the early error
// returns included.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Strips only spaces, tabs, CR and LF from both ends. Header names and values and curl's error
// text pass through it, so a header line's trailing CRLF never reaches a value.
std::string TrimAscii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Unequal lengths fail at once; otherwise each pair of characters is compared after FoldAscii.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Length of one part of a split URL; -1 when curl cannot give it.
long PartLength(CURLU* url, CURLUPart part) {
  // CurlText owns whatever curl handed back, so the text is freed on every path, and a null
  // pointer from a failed get is held harmlessly.
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, part, &raw, 0);
  CurlText text(raw);
  if (code == CURLUE_OK) return static_cast<long>(std::char_traits<char>::length(text.get()));
  // Optional parts that are simply absent.
  if (code == CURLUE_NO_QUERY || code == CURLUE_NO_PORT) return 0;
  return -1;
}

// Per-request state shared by all three callbacks through curl's user pointer. It lives on
// PerformGet's stack and is valid only while curl_easy_perform runs.
struct Transfer {
  ResponseHead* head;
  BodySink* sink;
  const RequestSettings* settings;
  std::chrono::steady_clock::time_point windowStart;
  curl_off_t bytesAtWindowStart = 0;
};

// curl calls this at least once a second, also while nothing arrives.
int OnTransferInfo(void* user, curl_off_t, curl_off_t bytesNow, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const RequestSettings& settings = *transfer->settings;
  // Cancellation is checked first, on every call, so a stop is noticed within about a second even
  // while no bytes arrive.
  if ((settings.stop && settings.stop->load()) ||
      (settings.abort && *settings.abort && (*settings.abort)())) {
    transfer->head->stop = TransferStop::Aborted;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now - transfer->windowStart;
  // Example with the defaults: once 60 s have passed since the window began, at least 1024 × 60 =
  // 61440 new bytes are needed, otherwise the transfer ends as Stalled.
  if (elapsed < settings.stallWindow) return 0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto needed = static_cast<double>(settings.stallBytesPerSecond) * seconds;
  if (static_cast<double>(bytesNow - transfer->bytesAtWindowStart) < needed) {
    transfer->head->stop = TransferStop::Stalled;
    return 1;
  }
  // Enough arrived, so a fresh window starts here. Each window is judged only on its own bytes.
  transfer->windowStart = now;
  transfer->bytesAtWindowStart = bytesNow;
  return 0;
}

// curl calls this once per header line, status line and closing blank line included, for every
// response on the way to the final one.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim answer): forget the last one.
    transfer->head->headers.clear();
    transfer->head->status = 0;
    // For "HTTP/1.1 206 Partial Content" the digits after the first space give 206. A status line
    // without a space leaves the status at 0.
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::uint32_t status = 0;
      for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
           ++i) {
        status = status * 10 + static_cast<std::uint32_t>(line[i] - '0');
      }
      transfer->head->status = status;
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon, such as the blank line that ends the head, are not stored.
    transfer->head->headers.emplace_back(TrimAscii(line.substr(0, colon)), TrimAscii(line.substr(colon + 1)));
  }
  // Returning anything other than the full size would make curl abort the transfer.
  return size * count;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Returning 0 instead of the byte count makes curl stop the transfer with a write error, as the
  // BodySink contract says.
  return transfer->sink->OnData(*transfer->head, data, bytes) ? bytes : 0;
}

// An HTTPS request through an HTTP proxy is a CONNECT tunnel: TLS and its
// verification run end to end with the server, as without a proxy.
void ApplyProxy(CURL* h, const ProxyChoice& proxy) {
  switch (proxy.kind) {
    case ProxyKind::Library:
      break;
    case ProxyKind::Direct:
      // An empty proxy string makes curl use no proxy at all, including any named in the
      // environment.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      break;
    case ProxyKind::Proxy:
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxyUrl.c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // the system's bypass list has been applied
      curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
      break;
  }
}

}  // namespace

// The first match wins. Headers are cleared at each status line, so only the final response's
// headers are searched.
std::string ResponseHead::HeaderText(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

bool OpenCurlSession() {
  // A function-local static is initialised once, in a thread-safe way, so curl_global_init runs a
  // single time. A failure stays cached for the process.
  static const bool opened = [] {
    IgnoreBrokenPipe();
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return opened;
}

bool CheckRequest(bool sessionOpen, const std::wstring& url, std::wstring& error) {
  if (!sessionOpen) {
    error = L"HTTP initialization failed";
    return false;
  }
  const std::string utf8 = WideToUtf8(url);
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  // An embedded NUL would cut the string that c_str passes to curl, so such a URL is refused
  // outright. Any scheme is accepted while parsing so that the scheme check below can give its own
  // message.
  const bool split =
      parsed && utf8.find('\0') == std::string::npos &&
      curl_url_set(parsed.get(), CURLUPART_URL, utf8.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  const long hostChars = split ? PartLength(parsed.get(), CURLUPART_HOST) : -1;
  const long pathChars = split ? PartLength(parsed.get(), CURLUPART_PATH) : -1;
  const long queryChars = split ? PartLength(parsed.get(), CURLUPART_QUERY) : -1;
  // An empty or missing host fails. An absent query counts as 0 characters and passes.
  if (hostChars <= 0 || pathChars < 0 || queryChars < 0 || static_cast<size_t>(hostChars) > kMaxHostChars ||
      static_cast<size_t>(pathChars) > kMaxPathChars || static_cast<size_t>(queryChars) > kMaxQueryChars) {
    error = L"Invalid URL: " + url;
    return false;
  }
  char* rawScheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0);
  const CurlText scheme(rawScheme);
  if (!scheme || !EqualsNoCase(scheme.get(), "https")) {
    error = L"Only HTTPS URLs are allowed: " + url;
    return false;
  }
  return true;
}

long PerformGet(const RequestSettings& settings, ResponseHead& head, BodySink& sink) {
  // The head is reset so that nothing from an earlier call stays in it when this one fails early.
  head = ResponseHead{};
  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  if (!easy) return CURLE_FAILED_INIT;
  std::unique_ptr<curl_slist, CurlSlistDeleter> headerList;
  // curl_slist_append returns the list's head. On failure it returns null and the list built so
  // far stays owned by headerList, which frees it on return. On success, ownership moves to the
  // returned head without a double free.
  for (const auto& header : settings.headers) {
    curl_slist* grown = curl_slist_append(headerList.get(), header.c_str());
    if (!grown) return CURLE_OUT_OF_MEMORY;
    static_cast<void>(headerList.release());
    headerList.reset(grown);
  }
  Transfer transfer{&head, &sink, &settings, std::chrono::steady_clock::now(), 0};
  // A non-zero rangeFrom of 500 becomes "500-", which curl sends as "Range: bytes=500-".
  const std::string range = settings.rangeFrom ? std::to_string(settings.rangeFrom) + "-" : std::string();
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, settings.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Restricting both the first request and every redirect to HTTPS keeps a redirect from
  // downgrading the connection to plain HTTP.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The request is not made when the CA file cannot be applied.
  if (!ApplyTrust(h, settings.caFile)) return CURLE_SSL_CACERT_BADFILE;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (settings.timeLimit.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeLimit.count()));
  // Progress must be enabled, or curl never calls OnTransferInfo and neither cancellation nor
  // stall detection works.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several threads make requests
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes);
  // Each request closes its connection afterwards instead of leaving it for reuse.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (headerList) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  ApplyProxy(h, settings.proxy);
  // A proxy's answer to CONNECT is not the server's: its status must not pass for one.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // curl writes a readable reason for a failure into this buffer, which stays empty on success.
  char errorDetail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorDetail);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // curl's own words, the OS error number and any proxy CONNECT status are kept only on failure,
    // for RequestErrorText.
    head.errorDetail = TrimAscii(errorDetail);
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &head.osError);
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &head.proxyStatus);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);  // the buffer goes before the handle
  return code;
}

}  // namespace fw::net_detail
