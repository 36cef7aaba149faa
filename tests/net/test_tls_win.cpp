// libcurl over Schannel under Wine, as HttpClient will use it on Windows:
// against the Linux repository server on loopback, trusting the CA made for
// the test through CURLOPT_CAINFO, with verification always on. (Wine's own
// Schannel checks nothing when curl leaves the check to it, so the system
// store's case cannot be tested here.)
#include <windows.h>

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/file_hash.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string ReadText(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path)};
  std::ostringstream text;
  text << in.rdbuf();
  return WideToUtf8(Trim(Utf8ToWide(text.str())));
}

// What the fixture script wrote: the server's base URL and the CA to trust.
struct ServerInfo {
  std::string baseUrl;  // "https://localhost:PORT/"
  std::string caFile;
  std::string otherCaFile;
  std::string port;
};

ServerInfo ReadServerInfo() {
  ServerInfo info;
  const wchar_t* dir = _wgetenv(L"FETCHWELL_TEST_SERVER_DIR");
  if (!dir) return info;
  // The fixture's folder is a Unix path; Wine's drive Z: is the Unix root.
  std::wstring folder = std::wstring(L"Z:") + dir;
  for (wchar_t& c : folder) c = c == L'/' ? L'\\' : c;
  info.baseUrl = ReadText(JoinPath(folder, L"url"));
  info.caFile = ReadText(JoinPath(folder, L"ca-windows-path"));
  info.otherCaFile = ReadText(JoinPath(folder, L"other-ca-windows-path"));
  const auto colon = info.baseUrl.rfind(':');
  if (colon != std::string::npos) info.port = info.baseUrl.substr(colon + 1, info.baseUrl.size() - colon - 2);
  return info;
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// A GET with the settings of Fetchwell's requests: HTTPS only, TLS 1.2 or
// newer, peer and host verified. An empty caFile keeps the system store.
Answer Get(const std::string& url, const std::string& caFile, const std::string& resolve = {}) {
  Answer answer;
  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> resolveList(
      resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str()));
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  if (resolveList) curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  answer.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

class TlsWin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
  void SetUp() override {
    server_ = ReadServerInfo();
    ASSERT_FALSE(server_.baseUrl.empty()) << "no repository server (FETCHWELL_TEST_SERVER_DIR)";
    ASSERT_FALSE(server_.caFile.empty() || server_.otherCaFile.empty());
  }
  ServerInfo server_;
};

TEST_F(TlsWin, CurlUsesSchannel) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
}

TEST_F(TlsWin, TrustedCaGivesTheListingAndTheFileMatchesTheServersMd5) {
  const Answer listing =
      Get(server_.baseUrl + "filelistv2.php?dir=/ApplicationUpdate/Check/", server_.caFile);
  ASSERT_EQ(listing.code, CURLE_OK) << curl_easy_strerror(listing.code);
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body.rfind("FileList", 0), 0u) << listing.body;
  EXPECT_NE(listing.body.find("data.bin"), std::string::npos) << listing.body;

  const Answer file = Get(server_.baseUrl + "ApplicationUpdate/Check/data.bin", server_.caFile);
  ASSERT_EQ(file.code, CURLE_OK) << curl_easy_strerror(file.code);
  ASSERT_EQ(file.body.size(), 300000u);
  const Answer md5 =
      Get(server_.baseUrl + "filemd5.php?FilePath=/ApplicationUpdate/Check/data.bin", server_.caFile);
  ASSERT_EQ(md5.code, CURLE_OK);

  fwtest::TempDir dir;
  const std::wstring local = JoinPath(dir.wpath(), L"data.bin");
  fwtest::WriteFile(WideToUtf8(local), file.body);
  EXPECT_EQ(WideToUtf8(FileHash(local, L"MD5", 16)), WideToUtf8(Trim(Utf8ToWide(md5.body))));
}

TEST_F(TlsWin, VerificationFailsForAnotherCaAndAnotherHostName) {
  const std::string listing = "filelistv2.php?dir=/ApplicationUpdate/";
  const Answer otherCa = Get(server_.baseUrl + listing, server_.otherCaFile);
  EXPECT_EQ(otherCa.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(otherCa.code);
  EXPECT_TRUE(otherCa.body.empty());
  // The certificate names localhost and 127.0.0.1 only.
  const Answer wrongName = Get("https://other.invalid:" + server_.port + "/" + listing, server_.caFile,
                               "other.invalid:" + server_.port + ":127.0.0.1");
  EXPECT_EQ(wrongName.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(wrongName.code);
  EXPECT_TRUE(wrongName.body.empty());
}

}  // namespace
}  // namespace fw
