// TLS through Schannel. The CA file is read here and handed over as a blob:
// libcurl would open a named file in the ANSI code page, which cannot spell
// every folder a user may have.
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "common/file_write.h"
#include "common/text.h"
#include "net/curl_request.h"

namespace fw::net_detail {
namespace {

// A host in square brackets or made of digits and dots only.
bool IsAddressHost(const std::string& url) {
  const auto start = url.find("://");
  if (start == std::string::npos) return false;
  const std::string rest = url.substr(start + 3);
  if (!rest.empty() && rest[0] == '[') return true;
  const std::string host = rest.substr(0, rest.find_first_of(":/?#"));
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The CA file's content, read once for the run: every request names the same
// file, and its trust does not change while Fetchwell runs.
bool ReadCaFile(const std::wstring& caFile, std::string& pem) {
  static std::mutex mutex;
  static std::wstring readPath;
  static std::string readPem;
  const std::lock_guard lock(mutex);
  if (readPath != caFile || readPem.empty()) {
    readPem.clear();
    if (!ReadFileBytes(caFile, readPem)) readPem.clear();
    readPath = caFile;
  }
  pem = readPem;
  return !pem.empty();
}

}  // namespace

bool ApplyTrust(void* easyHandle, const std::wstring& caFile) {
  CURL* h = static_cast<CURL*>(easyHandle);
  // A revocation list that cannot be reached (offline, or a proxy that
  // inspects TLS) does not fail the request; a certificate listed as revoked
  // still does.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (caFile.empty()) return true;
  std::string pem;
  if (!ReadCaFile(caFile, pem)) return false;
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  return curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

std::wstring TrustAdvice(const std::wstring& caFile) {
  if (!caFile.empty()) {
    return L"Add the authority that signed it to " + EscapeControlCharacters(caFile) +
           L", the bundle named by SSL_CERT_FILE or CURL_CA_BUNDLE, which replaces the Windows certificate "
           L"store.";
  }
  return L"If the server (or a proxy that inspects HTTPS) uses your organisation's own authority, import "
         L"that "
         L"authority's certificate into the Windows certificate store (Trusted Root Certification "
         L"Authorities; "
         L"certlm.msc for the whole computer).";
}

std::wstring NameMismatchAdvice(const std::string& url) {
  if (!IsAddressHost(url)) return {};
  return L" Windows checks a server's certificate against host names only: name the server by its host name, "
         L"not by its address.";
}

}  // namespace fw::net_detail
