// The runtime step's decisions against a double of the platform, with the
// installer downloaded from the repository server on loopback.

#include <cstdlib>
#include <filesystem>
#include <map>

#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "job_fixture.h"
#include "jobs/vc_runtime.h"

namespace fwtest {
namespace {

// The rows show how the comparison behaves. Missing fields count as zero, so "14.44.35211" equals
// "14.44.35211.0". Fields compare as numbers, so 14.9 < 14.10. A leading "v" is passed over, an
// empty string equals "0.0", and the first field that differs decides, so 15 beats 14.99.99999.
TEST(CompareVersionsTest, ComparesFieldByField) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    int expected;
  };
  const Row rows[] = {
      {L"14.44.35211", L"14.44.35211.0", 0},
      {L"14.44.35211", L"14.44.35212.0", -1},
      {L"14.44.35211", L"14.40.33810", 1},
      {L"14.9", L"14.10", -1},
      {L"v14.44", L"14.44", 0},
      {L"", L"0.0", 0},
      {L"15", L"14.99.99999", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fw::CompareVersions(row.a, row.b), row.expected)
        << fw::WideToUtf8(row.a) << " vs " << fw::WideToUtf8(row.b);
  }
}

class FakeRuntimePlatform : public fw::IVcRuntimePlatform {
 public:
  // Counts itself as held while it lives, so a test sees whether the
  // installer still was when it ran.
  class Installer : public fw::IRuntimeInstaller {
   public:
    // `held` goes up here and down in the destructor, so it counts the installer objects alive at
    // any moment.
    explicit Installer(FakeRuntimePlatform& platform) : platform_(platform) { ++platform_.held; }
    ~Installer() override { --platform_.held; }
    std::wstring GetFileVersionText() override { return platform_.fileVersion; }
    bool VerifyMicrosoftSignature(std::wstring& error) override {
      error = platform_.signatureError;
      // The check passes only when signatureError is empty. Otherwise that text is handed back as
      // the error.
      return platform_.signatureError.empty();
    }
    fw::InstallerStart Run(std::uint32_t& exitCode, std::uint32_t& errorCode) override {
      ++platform_.installerRuns;
      // This records whether an opened installer was still alive when it was started.
      platform_.heldWhileRunning = platform_.held > 0;
      exitCode = platform_.installerExitCode;
      errorCode = platform_.startErrorCode;
      return platform_.start;
    }

   private:
    FakeRuntimePlatform& platform_;
  };

  // This always returns true, so the step never takes the not-required path. That path is tested
  // separately, without this double.
  bool RuntimeApplies() override { return true; }
  bool Is64BitSystem() override { return is64Bit; }
  std::wstring QueryVcRuntimeVersion(const std::wstring& architecture) override {
    // operator[] gives an empty string for an architecture it has not been told about, and the
    // step reports an empty string as "not installed".
    return installed[architecture];
  }
  std::wstring RedistributableUrl(const std::wstring& architecture) override {
    // This is the same path the server serves from repoRoot/vc14. Url() builds the same address
    // for the expected log lines.
    return baseUrl + L"ApplicationUpdate/vc14/vc_redist." + architecture + L".exe";
  }
  std::unique_ptr<fw::IRuntimeInstaller> OpenInstaller(const std::wstring&, std::wstring& error) override {
    error = openError;
    // When openError is set, no installer object is made, so `held` never rises.
    return openError.empty() ? std::make_unique<Installer>(*this) : nullptr;
  }

  bool is64Bit = false;
  std::map<std::wstring, std::wstring> installed;
  std::wstring baseUrl;
  std::wstring openError;
  // This default matches the version named in the install prompt lines.
  std::wstring fileVersion = L"14.44.35211.0";
  std::wstring signatureError;
  fw::InstallerStart start = fw::InstallerStart::Ran;
  std::uint32_t installerExitCode = 0;
  std::uint32_t startErrorCode = 0;
  int installerRuns = 0;
  int held = 0;
  bool heldWhileRunning = false;
};

class VcRuntimeTest : public JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    // Both installers are placed where the loopback server serves them, so the download step can
    // fetch either architecture.
    WriteFile(repoRoot + "/vc14/vc_redist.x86.exe", "x86 installer");
    WriteFile(repoRoot + "/vc14/vc_redist.x64.exe", "x64 installer");
    platform.baseUrl = fw::Utf8ToWide(server.BaseUrl());
  }

  // stepIndex 4 of stepCount 5 makes the step header read "[5/5]".
  std::unique_ptr<fw::UpdateJob> RuntimeJob() {
    auto job = MakeJob(BaseRequest(fw::JobKind::Update, tmp / "Quarrix"));
    job->environment.vcRuntime = &platform;
    job->packagesFolder = fw::Utf8ToWide(tmp / "packages");
    std::filesystem::create_directories(tmp / "packages");
    job->stepCount = 5;
    job->stepIndex = 4;
    return job;
  }

  std::string Url(const std::string& architecture) {
    return server.BaseUrl() + "ApplicationUpdate/vc14/vc_redist." + architecture + ".exe";
  }

  FakeRuntimePlatform platform;
};

struct DecisionRow {
  const char* name;
  const wchar_t* installed;  // x86 registry version, "" when none
  const wchar_t* fileVersion;
  const wchar_t* signatureError;
  fw::InstallerStart start;
  std::uint32_t exitCode;
  std::vector<std::string> lines;  // after the step header, prefix "  x86: " left out
  int warnings;
  bool restart;
  bool installerKept;
};

TEST_F(VcRuntimeTest, DecisionTable) {
  const std::string dl = "downloading " + Url("x86");
  const std::string prompt = "installing 14.44.35211.0... (an administrator permission prompt will appear)";
  const DecisionRow rows[] = {
      {"current runtime",
       L"14.44.35211",
       L"",
       L"",
       fw::InstallerStart::Ran,
       0,
       {"installed 14.44.35211"},
       0,
       false,
       false},
      {"newer runtime",
       L"14.50.1",
       L"",
       L"",
       fw::InstallerStart::Ran,
       0,
       {"installed 14.50.1"},
       0,
       false,
       false},
      {"old runtime, exit 0",
       L"14.40.33810",
       L"14.44.35211.0",
       L"",
       fw::InstallerStart::Ran,
       0,
       {dl, "installed version 14.40.33810 < 14.44.35211.0", prompt, "runtime installed"},
       0,
       false,
       true},
      {"none, exit 1638",
       L"",
       L"14.44.35211.0",
       L"",
       fw::InstallerStart::Ran,
       1638,
       {dl, "not installed", prompt, "a newer version is already installed"},
       0,
       false,
       true},
      {"none, exit 3010",
       L"",
       L"14.44.35211.0",
       L"",
       fw::InstallerStart::Ran,
       3010,
       {dl, "not installed", prompt, "runtime installed - restart required"},
       0,
       true,
       true},
      {"none, exit 1603",
       L"",
       L"14.44.35211.0",
       L"",
       fw::InstallerStart::Ran,
       1603,
       {dl, "not installed", prompt, "Warning: runtime install failed (exit code 1603)"},
       1,
       false,
       true},
      {"installer not newer",
       L"14.40.33810",
       L"14.40.33810.0",
       L"",
       fw::InstallerStart::Ran,
       0,
       {dl, "installed 14.40.33810"},
       0,
       false,
       true},
      {"signer rejected",
       L"",
       L"14.44.35211.0",
       L"unexpected signer: Someone Else",
       fw::InstallerStart::Ran,
       0,
       {dl, "Warning: runtime installer rejected - unexpected signer: Someone Else"},
       1,
       false,
       false},
      {"prompt declined",
       L"",
       L"14.44.35211.0",
       L"",
       fw::InstallerStart::Declined,
       0,
       {dl, "not installed", prompt,
        "Warning: runtime install failed - The administrator permission request was cancelled"},
       1,
       false,
       true},
      {"cannot start",
       L"",
       L"14.44.35211.0",
       L"",
       fw::InstallerStart::Failed,
       0,
       {dl, "not installed", prompt,
        "Warning: runtime install failed - " + fw::WideToUtf8(fw::SystemErrorText(2))},
       1,
       false,
       true},
  };
  for (const DecisionRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with an empty sink and a clear request list, so its log and download checks
    // see only that row.
    sink = RecordingSink();
    server.ClearRequests();
    // is64Bit stays false, so only x86 is checked.
    platform.installed = {{L"x86", row.installed}};
    platform.fileVersion = row.fileVersion;
    platform.signatureError = row.signatureError;
    platform.start = row.start;
    platform.installerExitCode = row.exitCode;
    // The "cannot start" row expects the text of SystemErrorText(2), so the fake start error must
    // be 2 as well.
    platform.startErrorCode = 2;
    platform.installerRuns = 0;
    platform.heldWhileRunning = false;
    auto job = RuntimeJob();
    job->CheckVcRuntime();
    // Checked and started as one held file, let go once the step is over.
    if (platform.installerRuns > 0) {
      EXPECT_TRUE(platform.heldWhileRunning);
    }
    // Whatever was opened must be released by the end of the step, whatever the outcome.
    EXPECT_EQ(platform.held, 0);

    std::vector<std::string> expected = {"[5/5] Check VC++ runtime"};
    for (const std::string& line : row.lines) expected.push_back("  x86: " + line);
    ExpectLog(sink.log, expected);
    EXPECT_EQ(job->warningCount, row.warnings);
    EXPECT_EQ(job->restartRequired, row.restart);
    // Rows with just one line only report the installed version. Every other row downloads the
    // installer first.
    const bool downloaded = row.lines.size() > 1;
    EXPECT_EQ(server.Requests().empty(), !downloaded);
    // The installer is deleted when its signature is rejected. The rows that never download have
    // none to keep.
    EXPECT_EQ(std::filesystem::exists(tmp / "packages/vc_redist.x86.exe"), row.installerKept);
  }
}

TEST_F(VcRuntimeTest, BothArchitecturesOn64BitAndX64SkippedAfterCancel) {
  platform.is64Bit = true;
  platform.installed = {{L"x86", L"14.44.35211"}, {L"x64", L""}};
  platform.installerExitCode = 3010;
  auto job = RuntimeJob();
  // x86 is current and x64 has no version, so only x64 is downloaded and installed. Exit code 3010
  // then sets restartRequired.
  job->CheckVcRuntime();
  ExpectLog(sink.log, {"[5/5] Check VC++ runtime", "  x86: installed 14.44.35211",
                       "  x64: downloading " + Url("x64"), "  x64: not installed",
                       "  x64: installing 14.44.35211.0... (an administrator permission prompt will appear)",
                       "  x64: runtime installed - restart required"});
  EXPECT_TRUE(job->restartRequired);

  sink = RecordingSink();
  auto cancelled = RuntimeJob();
  // With cancel already requested, x86 is still reported, but x64 is neither downloaded nor
  // installed.
  cancelled->cancelRequested.exchange(true);
  cancelled->CheckVcRuntime();
  ExpectLog(sink.log, {"[5/5] Check VC++ runtime", "  x86: installed 14.44.35211"});
}

TEST_F(VcRuntimeTest, AnInstallerThatCannotBeHeldIsRejectedAndRemoved) {
  // Opening the installer fails, so it is rejected before the signature check and never run.
  platform.openError = L"cannot open the installer - in use";
  auto job = RuntimeJob();
  job->CheckVcRuntime();
  ExpectLog(sink.log, {"[5/5] Check VC++ runtime", "  x86: downloading " + Url("x86"),
                       "  x86: Warning: runtime installer rejected - cannot open the installer - in use"});
  EXPECT_EQ(job->warningCount, 1);
  EXPECT_EQ(platform.installerRuns, 0);
  EXPECT_FALSE(std::filesystem::exists(tmp / "packages/vc_redist.x86.exe"));
}

TEST_F(VcRuntimeTest, AFailedDownloadIsOneWarning) {
  // With the file removed, the server answers the download with HTTP 404.
  std::filesystem::remove(repoRoot + "/vc14/vc_redist.x86.exe");
  auto job = RuntimeJob();
  job->CheckVcRuntime();
  ExpectLog(sink.log, {"[5/5] Check VC++ runtime", "  x86: downloading " + Url("x86"),
                       "  x86: Warning: runtime download failed - HTTP 404"});
  EXPECT_EQ(job->warningCount, 1);
  EXPECT_EQ(platform.installerRuns, 0);
}

TEST_F(VcRuntimeTest, OnThisPlatformTheStepOnlySaysSo) {
  // No runtime double is attached to this job, so the step only reports that it is not required.
  auto job = MakeJob(BaseRequest(fw::JobKind::Update, tmp / "Quarrix"));
  job->stepCount = 5;
  job->stepIndex = 4;
  job->CheckVcRuntime();
  ExpectLog(sink.log, {"[5/5] Check VC++ runtime", "  VC++ runtime: not required on this platform"});
  EXPECT_EQ(job->warningCount, 0);
}

}  // namespace
}  // namespace fwtest
