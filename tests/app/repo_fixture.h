#pragma once
// A real HTTPS repository on loopback for the start-up tests, trusted through
// SSL_CERT_FILE, with work folders kept below the test's own temporary folder.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/loopback_repo.h"
#include "support/scoped_env.h"

namespace fwtest {

class RepoFixture : public ::testing::Test, public LoopbackRepo {
 protected:
  void SetUp() override {
    Publish("Fetchwell/Fetchwell_20240101.zip", "PK placeholder");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    certFile_.emplace("SSL_CERT_FILE", server.CaFile());
  }

  // A loopback port where nothing listens: connections are refused at once.
  static std::wstring DeadUrl() { return L"https://127.0.0.1:1/"; }
  std::string WorkRoot() const { return tmp / "cache/FetchwellV2"; }

 private:
  ScopedEnv cacheHome_{"XDG_CACHE_HOME", tmp / "cache"};
  ScopedEnv stateHome_{"XDG_STATE_HOME", tmp / "state"};
  std::optional<ScopedEnv> certFile_;
};

}  // namespace fwtest
