#pragma once
// A real HTTPS repository on loopback, a client that trusts its CA, and jobs
// wired to a recording sink, for the end-to-end job tests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_test_support.h"
#include "jobs/update_job.h"
#include "net/http_client.h"
#include "support/loopback_repo.h"
#include "support/scoped_env.h"

namespace fwtest {

class JobFixture : public ::testing::Test, public LoopbackRepo {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes a zip on the server at folder/fileName and returns its record.
  fw::BuildInfo Publish(const std::string& folder, const std::string& fileName,
                        const std::vector<ZipItem>& items, const std::string& suffix = "");
  // Publishes raw bytes (for a package that is not a zip).
  fw::BuildInfo PublishBytes(const std::string& folder, const std::string& fileName,
                             const std::string& bytes);

  fw::JobRequest BaseRequest(fw::JobKind kind, const std::string& targetFolder) const;
  // A job on the shared client with short waits and a small fake updater.
  std::unique_ptr<fw::UpdateJob> MakeJob(const fw::JobRequest& request);

  const std::string repoRoot = RepoRoot();
  std::unique_ptr<fw::HttpClient> client;
  RecordingSink sink;
  std::string updaterPath;

 private:
  // Put back after each test, so that no later suite sees this one's folders.
  std::optional<ScopedEnv> cacheHome_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> configHome_;
};

}  // namespace fwtest
