/*
 * A client for HTTPS GETs built on the shared curl request. The constructor opens the curl session
 * once, adds a trailing slash to each server URL and reads an override CA bundle from the
 * environment. Each request builds its own RequestSettings, and ApplyCommonSettings fills in the
 * shared trust, stall, abort and proxy settings. GetToMemoryUntil gathers a body up to a byte cap.
 * GetRemoteLength asks for one byte to learn a file's total length. The first request through each
 * proxy URL is reported once, under a mutex, to the proxy callback.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "common/file_system.h"
#include "common/text.h"
#include "net/curl_request.h"
#include "repo/product_table.h"

namespace fw {
namespace {

// The CA bundle that replaces the system store. SSL_CERT_FILE wins, so a test
// or a company proxy can name its CA even where CURL_CA_BUNDLE is set globally.
std::wstring CaBundleFromEnvironment() {
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    if (std::wstring value = GetEnvironmentText(name); !value.empty()) return value;
  }
  return {};
}

class MemorySink final : public net_detail::BodySink {
 public:
  // The body is appended into the caller's string, which must outlive the request.
  MemorySink(std::string& body, std::size_t maxBytes) : body_(body), maxBytes_(maxBytes) {}
  bool tooLarge = false;

  bool OnData(const net_detail::ResponseHead&, const char* data, std::size_t size) override {
    // The room left is computed as maxBytes - min(maxBytes, size), which cannot wrap. With a cap
    // of 100, 90 bytes held and a 20-byte chunk, 20 > 10, so the chunk is refused and the transfer
    // stops.
    if (size > maxBytes_ - std::min(maxBytes_, body_.size())) {
      tooLarge = true;
      return false;
    }
    body_.append(data, size);
    return true;
  }

 private:
  std::string& body_;
  std::size_t maxBytes_;
};

// Takes nothing of the body: the headers are all that is wanted.
class HeadOnlySink final : public net_detail::BodySink {
 public:
  // Refusing the first body byte ends the transfer with a write error. Callers then go by the
  // status, not the curl code.
  bool OnData(const net_detail::ResponseHead&, const char*, std::size_t) override { return false; }
};

// Stops at the first non-digit and gives 0 when the text starts with none, so "*" and "" both give
// 0.
std::uint64_t LeadingNumber(std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

// The result reads "message (code N)". An empty message, or curl's "Unknown error", becomes
// "Network error".
std::wstring HttpErrorText(long curlCode) {
  const char* text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
  std::wstring message = text ? Trim(Utf8ToWide(text)) : std::wstring();
  if (message.empty() || message == L"Unknown error") message = L"Network error";
  return FormatText(L"%s (code %lu)", message, static_cast<unsigned long>(curlCode));
}

HttpClient::HttpClient() : HttpClient(std::vector<ServerEntry>{}) {}

// baseUrls_ is filled in the same order as servers_, so an index into one matches the other.
HttpClient::HttpClient(std::vector<ServerEntry> servers)
    : sessionOpen_(net_detail::OpenCurlSession()),
      servers_(std::move(servers)),
      products_(BuildProductTable()),
      caFile_(CaBundleFromEnvironment()) {
  for (auto& server : servers_) {
    if (!server.url.empty() && server.url.back() != L'/') server.url += L'/';
    baseUrls_.push_back(server.url);
  }
}

HttpClient::~HttpClient() = default;

void HttpClient::SetRetryPause(RetryPauseFn pause) { retryPause_ = std::move(pause); }

void HttpClient::SetStallLimit(std::uint64_t bytesPerSecond, std::chrono::milliseconds window) {
  stallBytesPerSecond_ = bytesPerSecond;
  stallWindow_ = window;
}

// abortCheck_ is passed by address, so it must stay alive and unchanged while the request runs. A
// fixed proxy replaces the per-URL choice for every request.
void HttpClient::ApplyCommonSettings(net_detail::RequestSettings& settings) const {
  settings.caFile = caFile_;
  settings.stallBytesPerSecond = stallBytesPerSecond_;
  settings.stallWindow = stallWindow_;
  settings.abort = abortCheck_ ? &abortCheck_ : nullptr;
  if (fixedProxy_) {
    settings.proxy = *fixedProxy_;
  } else {
    settings.proxy = net_detail::ChooseProxy(settings.url);
  }
  ReportProxy(settings);
}

void HttpClient::SetFixedProxy(const std::wstring& proxyUrl, const std::wstring& source) {
  net_detail::ProxyChoice choice;
  // An empty proxy URL means going direct, which also ignores any proxy named in the environment.
  choice.kind = proxyUrl.empty() ? net_detail::ProxyKind::Direct : net_detail::ProxyKind::Proxy;
  choice.proxyUrl = WideToUtf8(proxyUrl);
  choice.source = source;
  fixedProxy_ = std::make_unique<net_detail::ProxyChoice>(std::move(choice));
}

// Returns the new server's index. The same slash rule as the constructor keeps baseUrls_ matching
// servers_ index by index.
int HttpClient::AddServer(ServerEntry server) {
  if (!server.url.empty() && server.url.back() != L'/') server.url += L'/';
  baseUrls_.push_back(server.url);
  servers_.push_back(std::move(server));
  return static_cast<int>(servers_.size()) - 1;
}

void HttpClient::ReportProxy(const net_detail::RequestSettings& settings) const {
  if (settings.proxy.kind != net_detail::ProxyKind::Proxy || !proxyReport_) return;
  {
    // Only the set insertion is locked. The callback runs outside the lock, and a URL already in
    // the set is not reported again.
    std::lock_guard lock(reportedMutex_);
    if (!reportedProxies_.insert(settings.proxy.proxyUrl).second) return;
  }
  proxyReport_(ProxyUse{Utf8ToWide(settings.proxy.proxyUrl), settings.proxy.source});
}

std::wstring ProxyUseText(const ProxyUse& use) {
  return L"Using the proxy " + use.proxyUrl + L" (from " + use.source + L").";
}

std::wstring HttpClient::StoppedTransferText(int stop) const {
  // Any value other than Aborted gives the stall text, so callers pass only a stop that actually
  // happened.
  if (static_cast<net_detail::TransferStop>(stop) == net_detail::TransferStop::Aborted) return L"Cancelled";
  return StalledTransferText(stallBytesPerSecond_, stallWindow_);
}

std::wstring StalledTransferText(std::uint64_t bytesPerSecond, std::chrono::milliseconds window) {
  // duration_cast truncates, so a 1500 ms window is shown as 1 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
  return FormatText(L"Transfer stalled: less than %s/s for %d s", FormatSize(bytesPerSecond),
                    static_cast<long long>(seconds));
}

std::wstring HttpClient::CurrentBaseUrl() const {
  // A negative or out-of-range current index gives an empty string rather than an out-of-bounds
  // read.
  if (currentServer_ < 0 || static_cast<std::size_t>(currentServer_) >= baseUrls_.size()) return {};
  return baseUrls_[static_cast<std::size_t>(currentServer_)];
}

FetchResult HttpClient::GetToMemory(const std::wstring& url, std::string& body, std::wstring& error,
                                    std::uint32_t* status) const {
  return GetToMemoryUntil(url, body, error, status, nullptr);
}

FetchResult HttpClient::GetToMemoryUntil(const std::wstring& url, std::string& body, std::wstring& error,
                                         std::uint32_t* status, const std::atomic<bool>* stop,
                                         std::size_t maxBytes) const {
  // body and status are cleared first, so a request refused by CheckRequest leaves them empty.
  body.clear();
  if (status) *status = 0;
  if (!net_detail::CheckRequest(sessionOpen_, url, error)) return FetchResult::Failed;

  net_detail::RequestSettings settings;
  settings.url = WideToUtf8(url);
  // The no-cache headers ask caches on the way to fetch a fresh copy.
  settings.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  ApplyCommonSettings(settings);
  settings.timeLimit = memoryAnswerLimit_;
  settings.stop = stop;
  net_detail::ResponseHead head;
  MemorySink sink(body, maxBytes);
  const long code = net_detail::PerformGet(settings, head, sink);
  if (status) *status = head.status;
  // The checks run in this order because a refused body, a stall and a cancel each also make curl
  // return an error code. Checking those first gives the specific reason instead of a generic
  // write or abort error.
  if (sink.tooLarge) {
    error = L"Response too large";
    return FetchResult::Failed;
  }
  if (head.stop != net_detail::TransferStop::None) {
    error = StoppedTransferText(static_cast<int>(head.stop));
    return FetchResult::Failed;
  }
  if (code != CURLE_OK) {
    error = net_detail::RequestErrorText(code, settings, head);
    return FetchResult::Failed;
  }
  if (head.status == 404) {
    error = L"HTTP 404";
    return FetchResult::NotFound;
  }
  // Only 200 counts as success here, so a 206 or a redirect that was not followed fails.
  if (head.status != 200) {
    error = FormatText(L"HTTP %lu", static_cast<unsigned long>(head.status));
    return FetchResult::Failed;
  }
  return FetchResult::Ok;
}

FetchResult HttpClient::GetRemoteLength(const std::wstring& url, std::uint64_t& length,
                                        std::wstring& error) const {
  length = 0;
  if (!net_detail::CheckRequest(sessionOpen_, url, error)) return FetchResult::Failed;
  net_detail::RequestSettings settings;
  settings.url = WideToUtf8(url);
  // Asking for a single byte makes a server that honours ranges answer 206 with the total after
  // the slash in Content-Range.
  settings.headers = {"Range: bytes=0-0"};
  ApplyCommonSettings(settings);
  settings.timeLimit = memoryAnswerLimit_;
  net_detail::ResponseHead head;
  HeadOnlySink sink;
  const long code = net_detail::PerformGet(settings, head, sink);
  if (head.stop != net_detail::TransferStop::None) {
    error = StoppedTransferText(static_cast<int>(head.stop));
    return FetchResult::Failed;
  }
  // Status 0 means no response head arrived. The refused body byte of a 206 also gives a non-zero
  // code, so status decides, not the code.
  if (head.status == 0) {
    error = net_detail::RequestErrorText(code, settings, head);
    return FetchResult::Failed;
  }
  if (head.status == 404) {
    error = L"HTTP 404";
    return FetchResult::NotFound;
  }
  if (head.status == 206 || head.status == 416) {  // 416 "bytes */0": an empty file
    const std::string range = head.HeaderText("Content-Range");
    const auto slash = range.find('/');
    // For "bytes 0-0/5000" the text after the slash gives 5000. Without a slash the length stays
    // 0.
    if (slash != std::string::npos) length = LeadingNumber(std::string_view(range).substr(slash + 1));
    return FetchResult::Ok;
  }
  // A 200 means the server ignored the range, so the full body's Content-Length is the file's
  // length.
  if (head.status == 200) {
    length = LeadingNumber(head.HeaderText("Content-Length"));
    return FetchResult::Ok;
  }
  error = FormatText(L"HTTP %lu", static_cast<unsigned long>(head.status));
  return FetchResult::Failed;
}

}  // namespace fw
