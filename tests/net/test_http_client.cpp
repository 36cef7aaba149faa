/*
 * Tests the HTTP client against the loopback HTTPS repository server that NetFixture provides.
 * Each test publishes files into the fixture's repository, may add server faults (matched by path,
 * with a status, body or trickle rate), then calls GetToMemory, DownloadToFile or GetRemoteLength.
 * It checks the FetchResult, the exact error text and the server's request log. Two tests call the
 * error-text builders directly with chosen curl codes, and the last checks which CA environment
 * variable a client follows when it is built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "net/curl_request.h"
#include "net_fixture.h"
#include "support/scoped_env.h"

namespace {

using fw::FetchResult;

// Empty on purpose: client, server, tmp, Publish, FileUrl, Local and Host all come from
// NetFixture.
class HttpClientTest : public fwtest::NetFixture {};

TEST_F(HttpClientTest, MemoryBodyIsCappedAtFourMebibytes) {
  // 4194304 is exactly 4 * 1024 * 1024, the largest accepted body, and over.bin is one byte past
  // it, so the pair pins the cap from both sides.
  Publish("exact.bin", std::string(4194304, 'x'));
  Publish("over.bin", std::string(4194305, 'x'));
  std::string body;
  std::wstring error;
  std::uint32_t status = 0;
  // The status pointer is optional: this call passes it to see the 200, while the oversized calls
  // leave it out.
  EXPECT_EQ(client->GetToMemory(FileUrl("exact.bin"), body, error, &status), FetchResult::Ok) << error;
  EXPECT_EQ(body.size(), 4194304u);
  EXPECT_EQ(status, 200u);

  // body and error are reused from the call above, so the expected text must replace what the
  // earlier call left.
  EXPECT_EQ(client->GetToMemory(FileUrl("over.bin"), body, error), FetchResult::Failed);
  EXPECT_EQ(error, L"Response too large");

  // Whatever the status: an oversized error page fails the same way.
  server.AddFault({.match = "over", .status = 500, .body = std::string(4194305, 'e')});
  // The fault matches "over" in the path and serves a 500 whose body is one byte over the cap; the
  // size error wins over the "HTTP 500" status text.
  EXPECT_EQ(client->GetToMemory(FileUrl("over.bin"), body, error), FetchResult::Failed);
  EXPECT_EQ(error, L"Response too large");
}

// A listing trickled just fast enough to pass the stall limit still ends:
// an answer kept in memory has a time limit of its own; downloads do not.
TEST_F(HttpClientTest, TrickledAnswerInMemoryEndsAtItsTimeLimit) {
  Publish("listing.bin", std::string(5000, 'x'));
  // At 100 bytes a second the 5000-byte listing would need about 50 s, and that rate passes the
  // stall limit set here, so only the 1.5 s memory-answer limit can end it.
  client->SetStallLimit(10, std::chrono::milliseconds(500));
  client->SetMemoryAnswerLimit(std::chrono::milliseconds(1500));
  // The rule has no match string, so it covers every request, including the length query at the
  // end of the test.
  server.AddFault({.times = -1, .trickleBytesPerSecond = 100});
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  std::wstring error;
  EXPECT_EQ(client->GetToMemory(FileUrl("listing.bin"), body, error), FetchResult::Failed);
  EXPECT_TRUE(
      error.ends_with(L"took too long to answer: the server or the network is slow or overloaded; try "
                      L"again later. - Timeout was reached (code 28)"))
      << fw::WideToUtf8(error);
  // Ten seconds is far below the ~50 s the trickle needs, so passing shows that the time limit,
  // not the finished transfer, ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  std::uint64_t length = 0;
  // A length query reads headers only, so neither the trickled body nor the memory-answer limit
  // affects it.
  EXPECT_EQ(client->GetRemoteLength(FileUrl("listing.bin"), length, error), FetchResult::Ok);  // headers only
}

TEST_F(HttpClientTest, StatusIsJudgedAndBodyKept) {
  std::string body;
  std::wstring error;
  std::uint32_t status = 0;
  // A 404 maps to NotFound rather than Failed, and the status still reaches the caller.
  EXPECT_EQ(client->GetToMemory(FileUrl("missing.bin"), body, error, &status), FetchResult::NotFound);
  EXPECT_EQ(error, L"HTTP 404");
  EXPECT_EQ(status, 404u);

  server.AddFault({.match = "broken", .status = 500, .body = "server trouble"});
  EXPECT_EQ(client->GetToMemory(FileUrl("broken"), body, error, &status), FetchResult::Failed);
  EXPECT_EQ(error, L"HTTP 500");
  EXPECT_EQ(status, 500u);
  // A failed answer keeps its body in the output string, so a server's error page can still be
  // shown.
  EXPECT_EQ(body, "server trouble");
}

TEST_F(HttpClientTest, RefusesNonHttpsAndMalformedUrlsWithoutConnecting) {
  // Plain http to the live server's own port: had the client connected, the server's request log
  // would show it.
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
  // Each bad URL goes through both GetToMemory and DownloadToFile, and both must give the same
  // error text.
  for (const auto& c : cases) {
    std::string body;
    std::wstring error;
    EXPECT_EQ(client->GetToMemory(c.url, body, error), FetchResult::Failed);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(client->DownloadToFile(c.url, Local("never"), {}, error), FetchResult::Failed);
    EXPECT_EQ(error, c.error);
  }
  // An empty request log proves the refusal happens before any connection is made.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "never"));
}

// Each failure names the server (or the proxy) and its likely cause before
// curl's own words, through real servers where that is cheap.
TEST_F(HttpClientTest, FailuresSayWhichServerAndWhyBeforeCurlsText) {
  Publish("a.txt", "a");
  fwtest::TempDir other;
  fw::TlsFiles otherTls;
  std::string tlsError;
  // A second CA, made in its own folder, signed nothing this server presents; trusting only it
  // makes the server's certificate untrusted.
  ASSERT_TRUE(fw::EnsureTlsFiles(other / "tls", otherTls, tlsError)) << tlsError;
  // The same certificate (127.0.0.1 and localhost) at another loopback address.
  fw::RepoServer elsewhere(tmp / "repo", tmp / "tls");
  // Port 0 lets the system pick a free port; Port() reads it back to build the URL.
  ASSERT_TRUE(elsewhere.Start("127.0.0.2", 0, &tlsError)) << tlsError;
  const std::wstring host = fw::Utf8ToWide(Host());
  const std::wstring elsewhereHost = L"127.0.0.2:" + std::to_wstring(elsewhere.Port());
  const std::wstring ownCa = fw::Utf8ToWide(server.CaFile());
  const std::wstring otherCa = fw::Utf8ToWide(otherTls.caFile);

  const struct {
    const char* what;
    std::wstring url;
    std::wstring caFile;
    std::wstring proxy;  // empty: direct
    std::wstring start;  // the text's beginning
    std::wstring holds;  // and what it holds further on
  } cases[] = {
      {"an authority not in the bundle", FileUrl("a.txt"), otherCa, L"",
       L"The certificate of " + host + L" is not signed by a certificate authority this computer trusts. " +
           L"Add the authority that signed it to " + otherCa,
       L" - SSL peer certificate or SSH remote key was not OK (code 60)"},
      {"an authority not in the system's store", FileUrl("a.txt"), L"", L"",
       L"The certificate of " + host + L" is not signed by a certificate authority this computer trusts. ",
       L"SSL_CERT_FILE"},
      {"a certificate for another name", L"https://" + elsewhereHost + L"/ApplicationUpdate/a.txt", ownCa,
       L"", L"The certificate of " + elsewhereHost + L" is not made out for that name", L"(code 60)"},
      {"a closed port", L"https://127.0.0.1:1/ApplicationUpdate/a.txt", ownCa, L"",
       L"127.0.0.1:1 refuses connections: no server is running at that address and port",
       L" - Couldn't connect to server (code 7)"},
      {"a dead proxy", FileUrl("a.txt"), ownCa, L"http://127.0.0.1:1",
       L"Cannot connect to the proxy http://127.0.0.1:1 (from the test): it refuses connections",
       L"check the proxy setting. - Couldn't connect to server (code 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client per case, so a trusted CA or proxy from one case never carries into the next;
    // the no-op retry pause makes repeated attempts immediate.
    fw::HttpClient failing({{L"Test", Url()}});
    failing.SetTrustedCaFile(c.caFile);
    failing.SetRetryPause([](std::chrono::milliseconds) {});
    // The second argument is the source named in the text, which shows up as "(from the test)".
    if (!c.proxy.empty()) failing.SetFixedProxy(c.proxy, L"the test");
    std::string body;
    std::wstring error;
    EXPECT_EQ(failing.GetToMemory(c.url, body, error), FetchResult::Failed);
    // Only the beginning is compared exactly; `holds` checks a part further on, such as curl's
    // text and code. The download path is checked for the same beginning only.
    EXPECT_TRUE(error.starts_with(c.start)) << fw::WideToUtf8(error);
    EXPECT_NE(error.find(c.holds), std::wstring::npos) << fw::WideToUtf8(error);
    EXPECT_EQ(failing.DownloadToFile(c.url, Local("never"), {}, error), FetchResult::Failed);
    EXPECT_TRUE(error.starts_with(c.start)) << fw::WideToUtf8(error);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "never"));
}

// What no loopback server can show without waiting or asking a name service.
TEST(RequestErrorText, NamesTheCauseOfWhatCurlReported) {
  // Filling RequestSettings and ResponseHead by hand tests causes that need a name lookup, a long
  // wait or an expired certificate without producing them.
  fw::net_detail::RequestSettings settings;
  settings.url = "https://updates.example.test:8443/ApplicationUpdate/x";
  const struct {
    long code;
    std::string detail;
    long proxyStatus;
    std::wstring text;
  } cases[] = {
      {6, "Could not resolve host: updates.example.test", 0,
       L"The server name updates.example.test was not found: check the address for typing errors, and that "
       L"this "
       L"computer is on the network and can look names up (DNS). - Couldn't resolve host name (code 6)"},
      {28, "Connection timed out after 30001 milliseconds", 0,
       L"updates.example.test:8443 did not answer in time: the server may be down, or a firewall drops the "
       L"connection. - Timeout was reached (code 28)"},
      {28, "Operation timed out after 120000 milliseconds with 5 bytes received", 0,
       L"updates.example.test:8443 took too long to answer: the server or the network is slow or overloaded; "
       L"try "
       L"again later. - Timeout was reached (code 28)"},
      {60, "SSL certificate problem: certificate has expired", 0,
       L"The certificate of updates.example.test:8443 has expired (or this computer's clock is wrong): the "
       L"server's administrator must renew it. - SSL peer certificate or SSH remote key was not OK (code "
       L"60)"},
      {56, "Received HTTP code 407 from proxy after CONNECT", 407,
       L"The proxy http://proxy.test:3128 (from the settings file) refused to open a connection to "
       L"updates.example.test:8443 (it answered HTTP 407): it wants a log-in, which Fetchwell cannot give; "
       L"ask for "
       L"this server to be allowed without one. - Failure when receiving data from the peer (code 56)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // Reset on every case so the proxy set for the 407 case never leaks into a direct one.
    settings.proxy = {};
    if (c.proxyStatus != 0) {
      settings.proxy.kind = fw::net_detail::ProxyKind::Proxy;
      settings.proxy.proxyUrl = "http://proxy.test:3128";
      settings.proxy.source = L"the settings file";
    }
    fw::net_detail::ResponseHead head;
    head.errorDetail = c.detail;
    head.proxyStatus = c.proxyStatus;
    // The two code-28 cases differ only in curl's detail: "Connection timed out" gives "did not
    // answer in time", and "Operation timed out" gives "took too long to answer". Most texts name
    // host:port from settings.url, while the code-6 text names the host alone.
    EXPECT_EQ(fw::net_detail::RequestErrorText(c.code, settings, head), c.text);
  }
}

TEST(HttpErrorText, HasCurlTextAndCode) {
  // A code the client has no text for, such as 9999, gets the generic "Network error" with its
  // number.
  EXPECT_EQ(fw::HttpErrorText(7), L"Couldn't connect to server (code 7)");
  EXPECT_EQ(fw::HttpErrorText(9999), L"Network error (code 9999)");
}

}  // namespace

namespace {

TEST_F(HttpClientTest, SslCertFileWinsOverCurlCaBundle) {
  Publish("a.txt", "a");
  // Held in an optional so the client can be built inside the scope where the variables are set,
  // then used after they are restored.
  std::optional<fw::HttpClient> fromEnvironment;
  {
    // The client reads both when it is made; the test's own values end with this scope.
    const fwtest::ScopedEnv certFile("SSL_CERT_FILE", server.CaFile());
    // CURL_CA_BUNDLE names a file that does not exist, so if the client took it over
    // SSL_CERT_FILE, certificate verification would fail.
    const fwtest::ScopedEnv caBundle("CURL_CA_BUNDLE", "/nonexistent/ca-bundle.crt");
    fromEnvironment.emplace();
  }

  std::string body;
  std::wstring error;
  // Success shows the CA from SSL_CERT_FILE was read at construction and kept after the
  // environment was restored.
  EXPECT_EQ(fromEnvironment->GetToMemory(FileUrl("a.txt"), body, error), fw::FetchResult::Ok)
      << fw::WideToUtf8(error);
}

}  // namespace
