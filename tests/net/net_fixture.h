#pragma once
// A real HTTPS repository server on loopback, its own CA, and a client that
// trusts that CA and records its retry pauses instead of sleeping.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "net/http_client.h"
#include "support/loopback_repo.h"

namespace fwtest {

class NetFixture : public ::testing::Test, public LoopbackRepo {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    client = MakeClient();
    client->SetRetryPause([this](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); });
  }
  std::wstring FileUrl(const std::string& relative) const {
    return Url() + L"ApplicationUpdate/" + fw::Utf8ToWide(relative);
  }
  std::wstring Local(const std::string& name) const { return fw::Utf8ToWide(tmp / name); }
  std::vector<std::string> RangesSent() const {
    std::vector<std::string> ranges;
    for (const auto& request : server.Requests()) ranges.push_back(request.range);
    return ranges;
  }

  std::unique_ptr<fw::HttpClient> client;
  std::vector<long long> pauses;  // milliseconds asked for between attempts
};

// Deterministic bytes of the given length.
inline std::string Pattern(std::size_t length) {
  std::string data(length, '\0');
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

}  // namespace fwtest
