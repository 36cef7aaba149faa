/*
 * Sets up and explains certificate trust for requests on POSIX builds. ApplyTrust points a libcurl
 * easy handle at a named CA bundle in place of the system store, or leaves libcurl's defaults when
 * no bundle is named. TrustAdvice and NameMismatchAdvice give the advice text that request errors
 * append to certificate failures.
 */
#include <curl/curl.h>

#include "common/text.h"
#include "net/curl_request.h"

namespace fw::net_detail {

bool ApplyTrust(void* easyHandle, const std::wstring& caFile) {
  // An empty caFile changes nothing, and this never reports failure, so callers always go on with
  // the request.
  if (caFile.empty()) return true;
  CURL* h = static_cast<CURL*>(easyHandle);
  // libcurl copies string options when they are set, so the temporary byte string may end with
  // this statement.
  curl_easy_setopt(h, CURLOPT_CAINFO, WideToSystemBytes(caFile).c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);  // the named bundle replaces the system store
  return true;
}

std::wstring TrustAdvice(const std::wstring& caFile) {
  if (!caFile.empty()) {
    return L"Add the authority that signed it to " + EscapeControlCharacters(caFile) +
           L", the bundle named by SSL_CERT_FILE or CURL_CA_BUNDLE, which replaces the system's store.";
  }
  return L"If the server (or a proxy that inspects HTTPS) uses your organisation's own authority, add that "
         L"authority's certificate to the system's store (on Debian: copy it as a .crt file into "
         L"/usr/local/share/ca-certificates/ and run update-ca-certificates) or name a bundle that holds it "
         L"with SSL_CERT_FILE.";
}

// Nothing to add here, so CertificateText's name-mismatch text ends at its own sentence.
std::wstring NameMismatchAdvice(const std::string&) { return {}; }

}  // namespace fw::net_detail
