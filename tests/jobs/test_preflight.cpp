// The check before the first byte, against real folders (small file systems
// of their own where the test may mount them), a real server and a real
// running program.

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/text.h"
#include "job_fixture.h"
#include "jobs/preflight.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace fwtest {
namespace {

// A small tmpfs at path while it lives; Mounted() is false where the test may not mount.
class SmallFileSystem {
 public:
  // The mount point is created first because mount needs an existing folder. A failed mount, for
  // example without the privilege, does not throw: it leaves mounted_ false so the test can skip.
  // A size of "4m" is passed as "size=4m".
  SmallFileSystem(const std::string& path, const std::string& size) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    // MNT_DETACH lets the unmount succeed even if something still holds files below path. Only a
    // file system this object mounted is unmounted.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Remounts the same tmpfs read-only. Files written before the remount stay in place, so it must
  // be called after the folder is filled.
  bool MakeReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

class PreflightTest : public JobFixture {
 protected:
  // Writes a placeholder executable so the target looks installed. It then publishes a package
  // holding 400000 bytes of noise, which gives the package a size large enough to matter for the
  // free-space checks.
  fw::JobRequest UpdateRequest(const std::string& target) {
    WriteFile(target + "/Quarrix", "#!/bin/sh\n", 0755);
    fw::JobRequest request = BaseRequest(fw::JobKind::Update, target);
    request.application =
        Publish("Quarrix/app/V5/main", "Quarrix_20240315.zip",
                {{"Quarrix", "#!/bin/sh\necho new\n", 0755}, {"data/big.bin", NoiseBytes(400000, 3)}});
    return request;
  }
  // The state folder and download cache live under tmp. The check uses whatever client the fixture
  // holds at the moment of the call.
  fw::PreflightReport Check(const fw::JobRequest& request) {
    fw::JobEnvironment environment;
    environment.stateFolder = fw::Utf8ToWide(tmp / "state");
    environment.downloadCache = fw::Utf8ToWide(tmp / "downloads");
    return fw::CheckBeforeDownload(*client, request, environment);
  }
  static std::vector<std::string> Lines(const fw::PreflightReport& report) {
    std::vector<std::string> lines;
    for (const std::wstring& line : report.LogLines()) lines.push_back(fw::WideToUtf8(line));
    return lines;
  }
};

TEST_F(PreflightTest, NothingToReportForAGoodUpdate) {
  const fw::PreflightReport report = Check(UpdateRequest(tmp / "Q"));
  EXPECT_TRUE(report.findings.empty()) << fw::WideToUtf8(report.Summary());
  // What it learned on the way weighs the job's progress: the package's size, the folder's bytes.
  ASSERT_EQ(report.packageBytes.size(), 1u);
  // The package size must equal the published zip's size on disk, although nothing has been
  // downloaded yet.
  EXPECT_EQ(report.packageBytes[0],
            std::filesystem::file_size(repoRoot + "/Quarrix/app/V5/main/Quarrix_20240315.zip"));
  // The folder holds only the placeholder written by UpdateRequest, so its byte count is that one
  // file's size.
  EXPECT_EQ(report.folderBytes, std::filesystem::file_size(tmp / "Q/Quarrix"));
}

TEST_F(PreflightTest, ProblemsAreFoundBeforeAnythingIsDownloaded) {
  struct Row {
    const char* name;
    std::function<fw::JobRequest()> make;
    std::vector<std::string> expected;  // ExpectLog patterns of the report's lines
  };
  std::unique_ptr<SmallFileSystem> readOnly;
  std::unique_ptr<SmallFileSystem> tiny;
  // Each row builds its request in a lambda, so its side effects run inside the loop under its
  // trace. In the last row, 250 characters fit in one name, but adding "-Backup" makes 257, past
  // the usual 255-byte limit.
  const Row rows[] = {
      {"a file where the backup folder goes",
       [&] {
         // A plain file at the backup folder's path only blocks the backup, so it is reported as a
         // warning, not an error.
         WriteFile(tmp / "B-Backup", "not a folder");
         return UpdateRequest(tmp / "B");
       },
       {"  Warning: No backup can be made: a file stands where its folder belongs: " + (tmp / "B-Backup")}},
      {"the server is down",
       [&] {
         fw::JobRequest request = UpdateRequest(tmp / "D");
         // Nothing listens on port 1 of the loopback address, so the connection is refused (curl
         // code 7). The request is built before the client is swapped.
         client = std::make_unique<fw::HttpClient>(
             std::vector<fw::ServerEntry>{{L"Dead", L"https://127.0.0.1:1/"}});
         return request;
       },
       {"  Error: The server 127.0.0.1:1 cannot be used: 127.0.0.1:1 refuses connections: no server is "
        "running at "
        "that address and port, or a firewall turns the connection away. - Couldn't connect to server (code "
        "7)"}},
      {"a package the server does not have",
       [&] {
         fw::JobRequest request = UpdateRequest(tmp / "N");
         request.application.path = L"Quarrix/app/V5/main/Quarrix_19990101.zip";
         request.application.fileName = L"Quarrix_19990101.zip";
         return request;
       },
       {"  Error: Quarrix_19990101.zip is not on the server (HTTP 404)"}},
      {"a folder name longer than the file system holds",
       [&] {
         // A 300-character path component exceeds the name limit. The Install kind means the
         // folder need not exist, and the application is borrowed from an update request for
         // tmp/I.
         fw::JobRequest request = BaseRequest(fw::JobKind::Install, tmp / (std::string(300, 'n') + "/Q"));
         request.application = UpdateRequest(tmp / "I").application;
         return request;
       },
       {"  Error: The folder's path is too long for the file system: " +
        (tmp / (std::string(300, 'n') + "/Q"))}},
      {"a backup folder name one step too long",
       [&] { return UpdateRequest(tmp / std::string(250, 'u')); },
       {"  Warning: No backup can be made: its folder's path would be too long for the file system: " +
        (tmp / (std::string(250, 'u') + "-Backup"))}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fw::PreflightReport report = Check(row.make());
    ExpectLog(report.LogLines(), row.expected);
    // The test server's client and its CA are restored after every row, so the dead server from
    // one row never leaks into the next.
    client = std::make_unique<fw::HttpClient>(
        std::vector<fw::ServerEntry>{{L"Test", fw::Utf8ToWide(server.BaseUrl())}});
    client->SetTrustedCaFile(fw::Utf8ToWide(server.CaFile()));
  }
}

TEST_F(PreflightTest, ReadOnlyAndFullFileSystemsAreReportedTogether) {
  SmallFileSystem readOnly(tmp / "ro", "4m");
  SmallFileSystem tiny(tmp / "tiny", "128k");
  if (!readOnly.Mounted() || !tiny.Mounted()) GTEST_SKIP() << "cannot mount small file systems here";
  // The request is built before the remount, because UpdateRequest writes the executable into
  // ro/Q.
  fw::JobRequest request = UpdateRequest(tmp / "ro/Q");
  ASSERT_TRUE(readOnly.MakeReadOnly());
  fw::JobEnvironment environment;
  environment.stateFolder = fw::Utf8ToWide(tmp / "state");
  // The download cache sits in the 128k tmpfs, below the package's size, which forces the
  // free-space error.
  environment.downloadCache = fw::Utf8ToWide(tmp / "tiny/downloads");
  const fw::PreflightReport report = fw::CheckBeforeDownload(*client, request, environment);
  // Both errors and the warning appear in one report: the check does not stop at the first
  // problem.
  EXPECT_TRUE(report.HasBlocking());
  ExpectLog(
      report.LogLines(),
      {"  Error: Cannot write to " + (tmp / "ro/Q") + " - Read-only file system (code 30)",
       "  Warning: No backup can be made: cannot write to " + (tmp / "ro") +
           " - Read-only file system (code 30)",
       "  Error: Not enough free space in " + (tmp / "tiny/downloads") + ": <size> needed, <size> free"});
}

TEST_F(PreflightTest, RunningProgramIsNamedWithItsProcessCount) {
  const std::string target = tmp / "R";
  fw::JobRequest request = UpdateRequest(target);
  // The placeholder is replaced by a copy of sleep, so a real process runs from the target's path.
  std::filesystem::remove(target + "/Quarrix");
  std::filesystem::copy_file("/bin/sleep", target + "/Quarrix");
  const pid_t child = StartChild({target + "/Quarrix", "30"}, CurrentEnvironment());
  const std::string exeLink = "/proc/" + std::to_string(child) + "/exe";
  // Waits up to two seconds until the kernel reports the child's executable as the copied file, so
  // the check cannot run before the exec has completed.
  WaitUntil(
      [&] {
        return std::filesystem::exists(exeLink) &&
               std::filesystem::read_symlink(exeLink) == target + "/Quarrix";
      },
      std::chrono::seconds(2));
  const fw::PreflightReport report = Check(request);
  // The child is killed right after the check and before the expectations, so a failed expectation
  // does not leave it running.
  KillChild(child);
  // A running program is only a warning: it will be asked to close later.
  EXPECT_FALSE(report.HasBlocking());
  ExpectLog(
      report.LogLines(),
      {"  Warning: Quarrix is running (1 process(es)); it will be asked to close once the downloads are "
       "complete"});
}

}  // namespace
}  // namespace fwtest
