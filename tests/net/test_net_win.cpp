// HttpClient on Windows (libcurl over Schannel, under Wine) against the
// Linux repository server on loopback, trusting the CA made for the test;
// verification stays on throughout.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"
#include "net/http_client.h"
#include "support/temp_dir.h"

namespace fw {
namespace {

std::string ReadText(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path)};
  std::ostringstream text;
  text << in.rdbuf();
  return WideToUtf8(Trim(Utf8ToWide(text.str())));
}

// What the fixture script wrote: the server's base URL and the CAs, the
// folder named as Wine names the Unix root (drive Z:).
struct ServerInfo {
  std::wstring baseUrl;
  std::wstring caFile;
  std::wstring otherCaFile;
  std::wstring keyFile;
  std::wstring otherKeyFile;
};

// Returns an all-empty ServerInfo when the variable is unset, which SetUp then rejects. The Unix
// folder becomes a Windows path by prefixing Z: and turning each '/' into '\', so /tmp/srv reads
// as Z:\tmp\srv.
ServerInfo ReadServerInfo() {
  ServerInfo info;
  const wchar_t* dir = _wgetenv(L"FETCHWELL_TEST_SERVER_DIR");
  if (!dir) return info;
  std::wstring folder = std::wstring(L"Z:") + dir;
  for (wchar_t& c : folder) c = c == L'/' ? L'\\' : c;
  info.baseUrl = Utf8ToWide(ReadText(JoinPath(folder, L"url")));
  info.caFile = Utf8ToWide(ReadText(JoinPath(folder, L"ca-windows-path")));
  info.otherCaFile = Utf8ToWide(ReadText(JoinPath(folder, L"other-ca-windows-path")));
  info.keyFile = Utf8ToWide(ReadText(JoinPath(folder, L"key-windows-path")));
  info.otherKeyFile = Utf8ToWide(ReadText(JoinPath(folder, L"other-key-windows-path")));
  return info;
}

class HttpClientWin : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ReadServerInfo();
    // An ASSERT failing in SetUp stops the test before its body runs.
    ASSERT_FALSE(server_.baseUrl.empty()) << "no repository server (FETCHWELL_TEST_SERVER_DIR)";
  }
  // Each client trusts only the given CA file; the no-op retry pause keeps failing requests from
  // waiting between attempts.
  std::unique_ptr<HttpClient> Client(const std::wstring& caFile) const {
    auto client = std::make_unique<HttpClient>(std::vector<ServerEntry>{{L"Test", server_.baseUrl}});
    client->SetTrustedCaFile(caFile);
    client->SetRetryPause([](std::chrono::milliseconds) {});
    return client;
  }
  // The path is appended directly, so baseUrl must end with a slash.
  std::wstring FileUrl() const { return server_.baseUrl + L"ApplicationUpdate/Check/data.bin"; }

  ServerInfo server_;
  fwtest::TempDir dir_;
};

TEST_F(HttpClientWin, ListsDownloadsResumesAndVerifies) {
  const auto client = Client(server_.caFile);
  ASSERT_TRUE(client->IsOpen());
  std::vector<FileListEntry> names;
  std::wstring error;
  ASSERT_EQ(client->ListFolder(L"Check", names, error), FetchResult::Ok) << WideToUtf8(error);
  // The Check folder must list data.bin and nothing else.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, L"data.bin");

  std::string body;
  ASSERT_EQ(client->GetToMemory(FileUrl(), body, error), FetchResult::Ok) << WideToUtf8(error);
  // The published file is 300000 bytes; later checks rely on this size.
  ASSERT_EQ(body.size(), 300000u);

  // A partial file is resumed with a range request and comes out whole.
  const std::wstring partial = JoinPath(dir_.wpath(), L"partial.bin");
  // Leaves the first 123457 bytes on disk as a partial download, so DownloadToFile must fetch only
  // the remaining 176543.
  fwtest::WriteFile(WideToUtf8(partial), body.substr(0, 123457));
  std::uint64_t lastDone = 0;
  ASSERT_EQ(client->DownloadToFile(
                FileUrl(), partial,
                [&](std::uint64_t done, std::uint64_t) {
                  // Keeps the latest count; returning true lets the transfer continue.
                  lastDone = done;
                  return true;
                },
                error),
            FetchResult::Ok)
      << WideToUtf8(error);
  EXPECT_EQ(fwtest::ReadFile(WideToUtf8(partial)), body);
  // The final report is 300000, not 176543, so the count includes bytes already on disk before the
  // resume.
  EXPECT_EQ(lastDone, 300000u);

  // The verified download checks the sum the server publishes.
  BuildInfo package;
  package.path = L"Check/data.bin";
  package.fileName = L"data.bin";
  const std::wstring verified = JoinPath(dir_.wpath(), L"verified\\data.bin");
  // The parent folder is created here before DownloadVerified writes into it.
  ASSERT_TRUE(CreateFolderTree(GetParentFolder(verified)));
  ASSERT_EQ(client->DownloadVerified(package, verified, {}, error), FetchResult::Ok) << WideToUtf8(error);
  // DownloadVerified fills in package.size, which was left unset above.
  EXPECT_EQ(package.size, 300000u);
  EXPECT_EQ(FileHash(verified, L"MD5", 16), DataHash(body, L"MD5", 16));
}

TEST_F(HttpClientWin, A404NeverTouchesTheFileAndAnotherCaIsRefused) {
  const std::wstring local = JoinPath(dir_.wpath(), L"kept.bin");
  fwtest::WriteFile(WideToUtf8(local), "kept");
  std::wstring error;
  EXPECT_EQ(Client(server_.caFile)
                ->DownloadToFile(server_.baseUrl + L"ApplicationUpdate/Check/missing.bin", local, {}, error),
            FetchResult::NotFound);
  // A 404 leaves the existing local file untouched rather than truncating or replacing it.
  EXPECT_EQ(fwtest::ReadFile(WideToUtf8(local)), "kept");

  std::string body;
  EXPECT_EQ(Client(server_.otherCaFile)->GetToMemory(FileUrl(), body, error), FetchResult::Failed);
  // When peer verification fails, no body bytes reach the caller.
  EXPECT_TRUE(body.empty());
  EXPECT_NE(error.find(L"(code 60)"), std::wstring::npos) << WideToUtf8(error);  // peer verification failed
}

// The release check on Windows: libsodium's verification over the manifest
// the Linux publisher signed, and the SHA-256 of a download against it.
TEST_F(HttpClientWin, ASignedReleaseVerifiesAndAnotherKeyIsRefused) {
  const auto trusting = [](const std::wstring& keyFile) {
    ReleaseTrust trust;
    std::string text;
    EXPECT_TRUE(ReadFileBytes(keyFile, text)) << WideToUtf8(keyFile);
    TrustedKey key;
    std::string error;
    EXPECT_TRUE(ParsePublicKey(text, key.key, error)) << error;
    key.source = keyFile;
    trust.keys.push_back(key);
    return trust;
  };
  auto client = Client(server_.caFile);
  // The trust holds one key read from the server's key file and parsed as a public key.
  client->SetReleaseTrust(trusting(server_.keyFile));
  std::wstring error;
  ASSERT_TRUE(client->CheckServer(0, error)) << WideToUtf8(error);
  // After a successful check the verified manifest is available, and DownloadVerified then holds
  // the package to it.
  ASSERT_NE(client->VerifiedManifest(), nullptr);
  BuildInfo package;
  package.path = L"Check/data.bin";
  package.fileName = L"data.bin";
  const std::wstring local = JoinPath(dir_.wpath(), L"signed.bin");
  EXPECT_EQ(client->DownloadVerified(package, local, {}, error), FetchResult::Ok) << WideToUtf8(error);
  EXPECT_EQ(package.size, 300000u);

  // A new client, so nothing verified above carries over; trusting only the other key, the check
  // must fail.
  client = Client(server_.caFile);
  client->SetReleaseTrust(trusting(server_.otherKeyFile));
  EXPECT_FALSE(client->CheckServer(0, error));
  EXPECT_NE(error.find(L"signed by a key that is not trusted"), std::wstring::npos) << WideToUtf8(error);
}

}  // namespace
}  // namespace fw
