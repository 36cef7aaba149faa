// The Windows proxy and bypass lists, read by portable rules.

#include <gtest/gtest.h>

#include "net/proxy_rules.h"

namespace {

TEST(ProxyRules, HttpsProxyFromList) {
  const struct {
    const wchar_t* list;
    const wchar_t* proxy;
  } cases[] = {
      {L"", L""},
      {L"proxy.corp:8080", L"http://proxy.corp:8080"},
      {L"  proxy.corp:8080 ", L"http://proxy.corp:8080"},
      {L"http=web:80;https=secure:3128", L"http://secure:3128"},
      {L"HTTPS=secure:3128 http=web:80", L"http://secure:3128"},
      {L"http=web:80;ftp=files:21", L""},  // nothing for HTTPS: direct
      {L"http=web:80;fallback:8080", L"http://fallback:8080"},
      {L"fallback:8080;https=secure:3128", L"http://secure:3128"},
      {L"first:1;second:2", L"http://first:1"},  // the list an automatic answer may give
      {L"https=https://tls.corp:443", L"https://tls.corp:443"},
      {L"https=", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::net_detail::HttpsProxyFromList(c.list), c.proxy) << "list \"" << c.list << "\"";
  }
}

// Entries split on ';' or spaces, empty entries are skipped, and names compare without case. '*'
// matches any run of characters, dots included, while an entry without one must match the whole
// host. <local> matches only names without a dot, and an empty host is not bypassed by *.corp.
TEST(ProxyRules, BypassListMatches) {
  const struct {
    const wchar_t* list;
    const wchar_t* host;
    bool bypass;
  } cases[] = {
      {L"", L"updates.example", false},
      {L"<local>", L"intranet", true},
      {L"<LOCAL>", L"localhost", true},
      {L"<local>", L"updates.example", false},
      {L"<local>", L"127.0.0.1", false},  // an address has dots: only a list entry bypasses it
      {L"updates.example", L"UPDATES.example", true},
      {L"updates.example", L"updates.example.org", false},
      {L"updates.example", L"my-updates.example", false},
      {L"*.corp", L"files.corp", true},
      {L"*.corp", L"a.b.corp", true},
      {L"*.corp", L"corp", false},
      {L"*.corp", L"files.corporate", false},
      {L"10.*", L"10.1.2.3", true},
      {L"10.*", L"110.1.2.3", false},
      {L"*corp*", L"mycorporation.example", true},
      {L"a*b*c", L"aXbYbZc", true},
      {L"a*b*c", L"aXbYc_", false},
      {L"*", L"anything.at.all", true},
      {L"one.example;*.corp <local>", L"files.corp", true},
      {L"one.example;*.corp <local>", L"server", true},
      {L";; one.example ;", L"one.example", true},
      {L"one.example;*.corp <local>", L"two.example", false},
      {L"*.corp", L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::net_detail::BypassListMatches(c.list, c.host), c.bypass)
        << "list \"" << c.list << "\", host \"" << c.host << "\"";
  }
}

}  // namespace
