#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "net_fixture.h"
#include "support/scoped_env.h"

namespace {

using fw::FetchResult;

class HttpClientTest : public fwtest::NetFixture {};

TEST_F(HttpClientTest, MemoryBodyIsCappedAtFourMebibytes) {
  Publish("exact.bin", std::string(4194304, 'x'));
  Publish("over.bin", std::string(4194305, 'x'));
  std::string body;
  std::wstring error;
  std::uint32_t status = 0;
  EXPECT_EQ(client->GetToMemory(FileUrl("exact.bin"), body, error, &status), FetchResult::Ok) << error;
  EXPECT_EQ(body.size(), 4194304u);
  EXPECT_EQ(status, 200u);

  EXPECT_EQ(client->GetToMemory(FileUrl("over.bin"), body, error), FetchResult::Failed);
  EXPECT_EQ(error, L"Response too large");

  // Whatever the status: an oversized error page fails the same way.
  server.AddFault({.match = "over", .status = 500, .body = std::string(4194305, 'e')});
  EXPECT_EQ(client->GetToMemory(FileUrl("over.bin"), body, error), FetchResult::Failed);
  EXPECT_EQ(error, L"Response too large");
}

// A listing trickled just fast enough to pass the stall limit still ends:
// an answer kept in memory has a time limit of its own; downloads do not.
TEST_F(HttpClientTest, TrickledAnswerInMemoryEndsAtItsTimeLimit) {
  Publish("listing.bin", std::string(5000, 'x'));
  client->SetStallLimit(10, std::chrono::milliseconds(500));
  client->SetMemoryAnswerLimit(std::chrono::milliseconds(1500));
  server.AddFault({.times = -1, .trickleBytesPerSecond = 100});
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  std::wstring error;
  EXPECT_EQ(client->GetToMemory(FileUrl("listing.bin"), body, error), FetchResult::Failed);
  EXPECT_EQ(error.rfind(L"Timeout was reached (code 28)", 0), 0u) << fw::WideToUtf8(error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  std::uint64_t length = 0;
  EXPECT_EQ(client->GetRemoteLength(FileUrl("listing.bin"), length, error), FetchResult::Ok);  // headers only
}

TEST_F(HttpClientTest, StatusIsJudgedAndBodyKept) {
  std::string body;
  std::wstring error;
  std::uint32_t status = 0;
  EXPECT_EQ(client->GetToMemory(FileUrl("missing.bin"), body, error, &status), FetchResult::NotFound);
  EXPECT_EQ(error, L"HTTP 404");
  EXPECT_EQ(status, 404u);

  server.AddFault({.match = "broken", .status = 500, .body = "server trouble"});
  EXPECT_EQ(client->GetToMemory(FileUrl("broken"), body, error, &status), FetchResult::Failed);
  EXPECT_EQ(error, L"HTTP 500");
  EXPECT_EQ(status, 500u);
  EXPECT_EQ(body, "server trouble");
}

TEST_F(HttpClientTest, RefusesNonHttpsAndMalformedUrlsWithoutConnecting) {
  const std::wstring plain = L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/ApplicationUpdate/x";
  const struct {
    std::wstring url;
    std::wstring error;
  } cases[] = {
      {plain, L"Only HTTPS URLs are allowed: " + plain},
      {L"ftp://127.0.0.1/x", L"Only HTTPS URLs are allowed: ftp://127.0.0.1/x"},
      {L"127.0.0.1", L"Invalid URL: 127.0.0.1"},
      {L"https://", L"Invalid URL: https://"},
      {L"https://127.0.0.1/" + std::wstring(5000, L'a'),
       L"Invalid URL: https://127.0.0.1/" + std::wstring(5000, L'a')},
  };
  for (const auto& c : cases) {
    std::string body;
    std::wstring error;
    EXPECT_EQ(client->GetToMemory(c.url, body, error), FetchResult::Failed);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(client->DownloadToFile(c.url, Local("never"), {}, error), FetchResult::Failed);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "never"));
}

TEST_F(HttpClientTest, UntrustedServerIsRefused) {
  fwtest::TempDir other;
  fw::TlsFiles otherTls;
  std::string tlsError;
  ASSERT_TRUE(fw::EnsureTlsFiles(other / "tls", otherTls, tlsError)) << tlsError;
  client->SetTrustedCaFile(fw::Utf8ToWide(otherTls.caFile));
  Publish("a.txt", "a");
  std::string body;
  std::wstring error;
  EXPECT_EQ(client->GetToMemory(FileUrl("a.txt"), body, error), FetchResult::Failed);
  EXPECT_NE(error.find(L"(code 60)"), std::wstring::npos) << fw::WideToUtf8(error);
}

TEST(HttpErrorText, HasCurlTextAndCode) {
  EXPECT_EQ(fw::HttpErrorText(7), L"Couldn't connect to server (code 7)");
  EXPECT_EQ(fw::HttpErrorText(9999), L"Network error (code 9999)");
}

}  // namespace

namespace {

TEST_F(HttpClientTest, SslCertFileWinsOverCurlCaBundle) {
  Publish("a.txt", "a");
  std::optional<fw::HttpClient> fromEnvironment;
  {
    // The client reads both when it is made; the test's own values end with this scope.
    const fwtest::ScopedEnv certFile("SSL_CERT_FILE", server.CaFile());
    const fwtest::ScopedEnv caBundle("CURL_CA_BUNDLE", "/nonexistent/ca-bundle.crt");
    fromEnvironment.emplace();
  }

  std::string body;
  std::wstring error;
  EXPECT_EQ(fromEnvironment->GetToMemory(FileUrl("a.txt"), body, error), fw::FetchResult::Ok)
      << fw::WideToUtf8(error);
}

}  // namespace
