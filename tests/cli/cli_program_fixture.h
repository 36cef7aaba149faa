#pragma once
// The real fetchwell-cli program, installed beside a Fetchwell program in a
// folder of its own, run as a child process with no display and no Qt
// variable against the demo repository on the HTTPS repository server.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repo_server/repo_server.h"
#include "support/temp_dir.h"

namespace fwtest {

struct CliRun {
  std::optional<int> exitCode;  // none: it did not end in time (and was killed)
  std::string out;
  std::string err;
  double seconds = 0;
};

class CliProgram : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs fetchwell-cli with the arguments and waits up to `timeout` for it.
  CliRun Run(const std::vector<std::string>& arguments,
             std::chrono::seconds timeout = std::chrono::seconds(120));
  // Starts it without waiting; its output goes to files read by Finish.
  pid_t Start(const std::vector<std::string>& arguments);
  // Runs the window program beside the tool offscreen (QT_QPA_PLATFORM), as a
  // script starts it with -auto.
  CliRun RunWindow(const std::vector<std::string>& arguments,
                   std::chrono::seconds timeout = std::chrono::seconds(180));
  CliRun Finish(pid_t pid, std::chrono::seconds timeout);

  std::string Url() const { return server.BaseUrl(); }
  // An old Quarrix installation (build 2026-11-20) at the path, plus a file of the user's.
  void InstallOldQuarrix(const std::string& folder) const;
  // Unzips the repository's package over the folder.
  void Unzip(const std::string& package, const std::string& folder) const;
  std::string LogText() const;
  std::string WorkRoot() const { return tmp / "cache/FetchwellV2"; }
  // After a run only the download cache, which outlives runs on purpose, may stay.
  bool OnlyTheDownloadCacheIsLeft() const {
    if (!std::filesystem::exists(WorkRoot())) return true;
    for (const auto& entry : std::filesystem::directory_iterator(WorkRoot())) {
      if (entry.path().filename() != "downloads") return false;
    }
    return true;
  }

  TempDir tmp;
  // Added to the program's environment ("NAME=value"), after the fixture's own.
  std::vector<std::string> extraEnvironment;
  std::string bin;        // fetchwell-cli and Fetchwell
  std::string fetchwell;  // the window program beside the tool
  fw::RepoServer server{tmp / "repo", tmp / "tls"};

 private:
  std::vector<std::string> Environment() const;
  pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment);
  std::chrono::steady_clock::time_point started_;
};

// "f 755 bin/tool 1234 #hash", one line per file and folder below the root, sorted.
std::string TreeListing(const std::string& root);

}  // namespace fwtest
