/*
 * Prepares each end-to-end job test. It redirects the cache, home and configuration folders
 * through scoped environment variables, empties the packages folder of the work folder, publishes
 * the updater's own package, starts the loopback server and creates the client. Publish and
 * PublishBytes place files under the repository root and return the build record that a request
 * refers to. BaseRequest and MakeJob then build a request, and a job wired to the recording sink
 * with short waits and a per-test download cache.
 */
#include "job_fixture.h"

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "repo/product_table.h"

namespace fwtest {
namespace {

// The run's work folder lives below XDG_CACHE_HOME; point it at a private
// folder before the first job asks for it.
const std::string& CacheHome() {
  // A function-local static, so one folder is made on first use and shared by every test in the
  // process. Every test therefore sees the same work folder, which is why SetUp empties its
  // packages folder.
  static TempDir cache;
  return cache.path();
}

}  // namespace

void JobFixture::SetUp() {
  // emplace sets the variable now, and resetting or destroying the optional restores the earlier
  // value.
  cacheHome_.emplace("XDG_CACHE_HOME", CacheHome());
  home_.emplace("HOME", tmp / "home");
  configHome_.emplace("XDG_CONFIG_HOME", tmp / "home/.config");
  // Every test starts without leftovers of an earlier test's downloads.
  fw::DeleteFolderTree(fw::JoinPath(fw::GetWorkFolder(), L"packages"));

  LoopbackRepo::Publish("Fetchwell/Fetchwell_20240101.zip", "updater");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  client = MakeClient();

  // The updater path points at a script that exits 0 at once, so any start of the updater returns
  // immediately.
  updaterPath = tmp / "bin/Fetchwell";
  WriteFile(updaterPath, "#!/bin/sh\nexit 0\n", 0755);
}

void JobFixture::TearDown() { server.Stop(); }

fw::BuildInfo JobFixture::Publish(const std::string& folder, const std::string& fileName,
                                  const std::vector<ZipItem>& items, const std::string& suffix) {
  // Writing a .keep file first makes sure the folder exists before the zip is written into it.
  WriteFile(repoRoot + "/" + folder + "/.keep", "");
  MakeZip(repoRoot + "/" + folder + "/" + fileName, items);
  fw::BuildInfo build;
  // The record's path is relative to the repository root, so folder "a/b" and file "x.zip" give
  // "a/b/x.zip".
  build.path = fw::Utf8ToWide(folder + "/" + fileName);
  build.fileName = fw::Utf8ToWide(fileName);
  build.suffix = fw::Utf8ToWide(suffix);
  return build;
}

fw::BuildInfo JobFixture::PublishBytes(const std::string& folder, const std::string& fileName,
                                       const std::string& bytes) {
  // Unlike Publish, this sets no suffix, so the record keeps its default.
  WriteFile(repoRoot + "/" + folder + "/" + fileName, bytes);
  fw::BuildInfo build;
  build.path = fw::Utf8ToWide(folder + "/" + fileName);
  build.fileName = fw::Utf8ToWide(fileName);
  return build;
}

fw::JobRequest JobFixture::BaseRequest(fw::JobKind kind, const std::string& targetFolder) const {
  fw::JobRequest request;
  request.kind = kind;
  // The target folder is converted from system bytes, so a name that is not valid UTF-8 keeps its
  // exact bytes.
  request.targetFolder = fw::SystemBytesToWide(targetFolder);
  // Uses the first product of the built-in table. at throws if the table is empty.
  request.product = fw::BuildProductTable().at(0);
  request.version.label = L"V5";
  request.createDesktopShortcut = false;
  request.runWhenFinished = false;
  return request;
}

std::unique_ptr<fw::UpdateJob> JobFixture::MakeJob(const fw::JobRequest& request) {
  auto job = std::make_unique<fw::UpdateJob>(client.get(), request, &sink);
  // Two-second close waits and no pause after closing keep each job run short.
  job->environment.closeWaitMs = 2000;
  job->environment.forcedCloseWaitMs = 2000;
  job->environment.afterClosePauseMs = 0;
  job->environment.updaterPath = fw::Utf8ToWide(updaterPath);
  // Each test keeps its downloads to itself.
  job->environment.downloadCache = fw::Utf8ToWide(tmp / "downloads");
  return job;
}

}  // namespace fwtest
