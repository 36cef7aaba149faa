// The run's server list and the command-line server texts.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "common/text.h"
#include "startup/servers.h"

namespace fw {
namespace {

const std::wstring kDefault1 = L"https://" + Utf8ToWide(FETCHWELL_SERVER1_HOST) + L"/";
const std::wstring kDefault2 = L"https://" + Utf8ToWide(FETCHWELL_SERVER2_HOST) + L"/";

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
  return text;
}

TEST(Servers, DefaultServersAreServiceHostThenCloudflare) {
  const std::vector<ServerEntry> servers = MakeDefaultServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].label, Utf8ToWide(FETCHWELL_SERVER1_HOST));
  EXPECT_EQ(servers[0].url, kDefault1);
  EXPECT_EQ(servers[1].label, L"Cloudflare");
  EXPECT_EQ(servers[1].url, kDefault2);
}

TEST(Servers, NormalizeServerUrl) {
  const struct {
    std::wstring text;
    std::wstring url;
  } cases[] = {
      {L"  updates.example.test  ", L"https://updates.example.test/"},
      {L"https://host.test/repo/", L"https://host.test/repo/"},
      {L"https://127.0.0.1:8443", L"https://127.0.0.1:8443/"},
      {L"ab", L"https://ab/"},
      {L"host.test/sub", L"https://host.test/sub/"},
      {L"http://host.test", L"http://host.test/"},  // refused later by the HTTP layer
      {L"host/x://y", L"host/x://y/"},              // fails later in the server check
      {L" \t ", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeServerUrl(c.text), c.url) << WideToUtf8(c.text);
}

TEST(Servers, ServerListTable) {
  using List = std::vector<std::pair<std::wstring, std::wstring>>;
  const std::wstring d1 = Utf8ToWide(FETCHWELL_SERVER1_HOST);
  const struct {
    std::wstring arg;
    List expected;
  } cases[] = {
      {L"", {{d1, kDefault1}, {L"Cloudflare", kDefault2}}},
      // Two commas: the empty piece between them is dropped.
      {L"a.test,,b.test",
       {{L"a.test", L"https://a.test/"},
        {L"b.test", L"https://b.test/"},
        {d1, kDefault1},
        {L"Cloudflare", kDefault2}}},
      // A default named on the command line keeps its place in front and is not listed again.
      {Upper(kDefault2), {{ServerHostLabel(Upper(kDefault2)), Upper(kDefault2)}, {d1, kDefault1}}},
      // The same server twice is listed twice.
      {L"a.test, a.test",
       {{L"a.test", L"https://a.test/"},
        {L"a.test", L"https://a.test/"},
        {d1, kDefault1},
        {L"Cloudflare", kDefault2}}},
      {L" , ,", {{d1, kDefault1}, {L"Cloudflare", kDefault2}}},
  };
  for (const auto& c : cases) {
    List actual;
    for (const ServerEntry& server : BuildServerList(c.arg)) actual.emplace_back(server.label, server.url);
    EXPECT_EQ(actual, c.expected) << WideToUtf8(c.arg);
  }
}

}  // namespace
}  // namespace fw
