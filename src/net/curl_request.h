#pragma once
// One HTTPS GET over its own curl easy handle, shared by the memory GET and
// the file download. Internal to fetchwell_net.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/system_proxy.h"

namespace fw::net_detail {

struct RequestSettings {
  std::string url;                   // UTF-8, already checked by CheckRequestUrl
  std::vector<std::string> headers;  // extra request headers, "Name: value"
  std::wstring caFile;               // replaces the system trust store when not empty
  std::uint64_t rangeFrom = 0;       // sends "Range: bytes=N-" when not 0
  // Fewer than stallBytesPerSecond over a whole stallWindow (from the start
  // of the request on) ends the transfer as stalled.
  std::uint64_t stallBytesPerSecond = 1024;
  std::chrono::milliseconds stallWindow{60000};
  std::chrono::milliseconds timeLimit{0};        // the whole request may take this long; 0: no limit
  const std::function<bool()>* abort = nullptr;  // consulted while the transfer runs; true stops it
  const std::atomic<bool>* stop = nullptr;       // set by another thread: stops it like abort
  ProxyChoice proxy;                             // Library: libcurl reads the environment
};

// Why a transfer was stopped from Fetchwell's side, if it was.
enum class TransferStop {
  None,
  Stalled,  // slower than the stall limit
  Aborted,  // the abort check said so
};

// Status and headers of the final response (redirects are followed).
struct ResponseHead {
  std::uint32_t status = 0;  // 0 until a status line arrived
  std::vector<std::pair<std::string, std::string>> headers;
  TransferStop stop = TransferStop::None;
  // What curl knew of a failure, for the user's text.
  std::string errorDetail;  // its own words for this failure ("SSL certificate problem: ...")
  long osError = 0;         // the system's error number of a failed connect
  long proxyStatus = 0;     // a proxy's answer to the tunnel's CONNECT

  // Value of the header (name compared without case), trimmed; empty when absent.
  std::string HeaderText(std::string_view name) const;
};

// Receives the body. The head is complete when OnData is first called.
// Returning false aborts the transfer (curl then reports a write error).
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool OnData(const ResponseHead& head, const char* data, std::size_t size) = 0;
};

// The checks made before anything is sent: an open session, a URL that can be
// split, and the HTTPS scheme. False with the user's error text.
bool CheckRequest(bool sessionOpen, const std::wstring& url, std::wstring& error);

// The platform's part of the TLS set-up: the CA file that replaces the
// system store (when named) and the revocation policy. False when the CA file
// cannot be used; the request must then not be made.
bool ApplyTrust(void* easyHandle, const std::wstring& caFile);
// How to make this computer trust a server's certificate authority (the
// store the platform's TLS reads, or the bundle caFile when one is named).
std::wstring TrustAdvice(const std::wstring& caFile);
// A sentence of the platform's on a certificate that does not hold the
// server's name (empty when it has none), starting with " ".
std::wstring NameMismatchAdvice(const std::string& url);
// The user's text for a failed transfer: which server (or proxy) failed and
// the likely cause in the user's words, then " - " and HttpErrorText as the
// technical detail.
std::wstring RequestErrorText(long curlCode, const RequestSettings& settings, const ResponseHead& head);

// Performs the GET; returns the CURLcode (0 on success).
long PerformGet(const RequestSettings& settings, ResponseHead& head, BodySink& sink);

// Initialises curl once for the process; false when that failed.
bool OpenCurlSession();

}  // namespace fw::net_detail
