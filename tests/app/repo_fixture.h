#pragma once
// A real HTTPS repository on loopback for the start-up tests, trusted through
// SSL_CERT_FILE, with work folders kept below the test's own temporary folder.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "repo_server/repo_server.h"
#include "support/temp_dir.h"

namespace fwtest {

class RepoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    WriteFile(tmp / "repo/Fetchwell/Fetchwell_20240101.zip", "PK placeholder");
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
  }

  std::wstring Url() const { return fw::Utf8ToWide(server.BaseUrl()); }
  // A loopback port where nothing listens: connections are refused at once.
  static std::wstring DeadUrl() { return L"https://127.0.0.1:1/"; }
  std::string WorkRoot() const { return tmp / "cache/FetchwellV2"; }

  TempDir tmp;
  fw::RepoServer server{tmp / "repo", tmp / "tls"};
};

}  // namespace fwtest
