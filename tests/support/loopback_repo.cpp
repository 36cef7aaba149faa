/*
 * Wraps the loopback RepoServer: starts it on a system-chosen port, derives the URL and host text
 * from it, builds clients that trust its CA file, and writes files into the served folder.
 */
#include "support/loopback_repo.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace fwtest {

void LoopbackRepo::StartServer() {
  std::string error;
  // Port 0 lets the system pick a free port; Host then reads the chosen one back from the server.
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
}

std::wstring LoopbackRepo::Url() const { return fw::Utf8ToWide(server.BaseUrl()); }

std::string LoopbackRepo::Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }

std::unique_ptr<fw::HttpClient> LoopbackRepo::MakeClient() const {
  auto client = std::make_unique<fw::HttpClient>(std::vector<fw::ServerEntry>{{L"Test", Url()}});
  client->SetTrustedCaFile(fw::Utf8ToWide(server.CaFile()));
  // A no-op pause, so retries in tests happen at once.
  client->SetRetryPause([](std::chrono::milliseconds) {});
  return client;
}

void LoopbackRepo::Publish(const std::string& relative, const std::string& content) const {
  WriteFile(RepoRoot() + "/" + relative, content);
}

}  // namespace fwtest
