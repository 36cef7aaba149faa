#include <curl/curl.h>

#include "common/text.h"
#include "net/curl_request.h"

namespace fw::net_detail {

bool ApplyTrust(void* easyHandle, const std::wstring& caFile) {
  if (caFile.empty()) return true;
  CURL* h = static_cast<CURL*>(easyHandle);
  curl_easy_setopt(h, CURLOPT_CAINFO, WideToSystemBytes(caFile).c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);  // the named bundle replaces the system store
  return true;
}

std::wstring TlsFailureHint(const std::string&, long) { return {}; }

}  // namespace fw::net_detail
