// The way back from a bad build with the real fetchwell-cli: a build that
// crashes when it is started after an update is marked and the folder goes
// back to the backup without a download; without a backup of a good build a
// good one is downloaded; a way back killed half-way ends old or new; and
// status and check say that the installed build is bad.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli_program_fixture.h"
#include "common/text.h"
#include "jobs/bad_builds.h"
#include "support/scoped_env.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kHotfix = "Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip";

class WayBack : public CliProgram {
 protected:
  // The newest stable build's program runs `body` when started.
  void HotfixRuns(const std::string& body) {
    const std::string stage = tmp / "stage";
    fs::create_directories(stage);
    Unzip(kHotfix, stage);
    WriteFile(stage + "/Quarrix", "#!/bin/sh\n" + body + "\n", 0755);
    const std::string zip = tmp / ("repo/" + std::string(kHotfix));
    RunCommand("cd '" + stage + "' && rm -f '" + zip + "' && zip -q -X -r '" + zip + "' .");
    fs::remove_all(stage);
  }
  std::vector<std::string> Update(const std::string& folder, std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"update", "-p", folder, "--server", Url(), "--yes"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  // An installation of build 2026-12-01 with a backup of it beside, as an update leaves it.
  void InstallGoodBuild(const std::string& folder) {
    InstallOldQuarrix(folder);
    ASSERT_EQ(Run(Update(folder, {"--build", "Quarrix_20261201"})).exitCode, 0) << ReadFile(tmp / "cli.err");
  }
  std::string InstalledBuild(const std::string& folder) const {
    const std::string record = ReadFile(folder + "/.fetchwell-installed");
    const auto at = record.find("Quarrix_2026");
    return at == std::string::npos ? "" : record.substr(at, record.find('\n', at) - at);
  }
  // The packages asked for (a package fetched by ranges counts once).
  std::set<std::string> PackagesRequested() const {
    std::set<std::string> packages;
    for (const fw::RequestRecord& request : server.Requests()) {
      if (request.target.ends_with(".zip"))
        packages.insert(request.target.substr(request.target.rfind('/') + 1));
    }
    return packages;
  }
  nlohmann::json LastJson(const std::string& out, const std::string& event) const {
    nlohmann::json found;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const auto object = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
      if (object.is_object() && object.value("event", "") == event) found = object;
    }
    return found;
  }
  std::string Marks() const {
    const std::string path = tmp / "state/Fetchwell/bad-builds";
    return fs::exists(path) ? ReadFile(path) : "";
  }
};

TEST_F(WayBack, ABuildThatCrashesAtItsFirstStartIsMarkedAndTheBackupBringsThePreviousBuildBack) {
  const std::string folder = tmp / "apps/Quarrix CAM";
  InstallGoodBuild(folder);
  HotfixRuns("kill -SEGV $$");
  server.ClearRequests();
  const CliRun run = Run(Update(folder, {"--verify-start", "5"}));
  EXPECT_EQ(run.exitCode, 4) << run.err;  // done, with the failed start as a warning
  EXPECT_EQ(InstalledBuild(folder), "Quarrix_20261201.zip");
  // The update downloaded the hotfix (and looked at its resources and ext);
  // the way back took no build from the server.
  const std::set<std::string> packages = PackagesRequested();
  EXPECT_TRUE(packages.contains("Quarrix_20261210_093000_hotfix_1.zip"));
  EXPECT_FALSE(packages.contains("Quarrix_20261201.zip"));
  const std::string log = LogText();
  EXPECT_TRUE(Has(log, "killed by signal 11 (SIGSEGV) within 5 s of its start")) << log;
  EXPECT_TRUE(Has(log,
                  "Returned from build V12, build 2026-12-10 that failed to start to V12, build "
                  "2026-12-01 (from the backup)"))
      << log;
  EXPECT_TRUE(Has(Marks(), "Quarrix_20261210_093000_hotfix_1.zip\tit was killed by signal 11")) << Marks();

  // Not offered here again: the newest good build is the one installed.
  const CliRun again = Run(Update(folder));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "Already up to date")) << again.out;
  EXPECT_EQ(Run({"check", "-p", folder, "--server", Url()}).exitCode, 0);
  // Named by hand, it is installed all the same, with a warning.
  const CliRun named = Run(Update(folder, {"--build", "Quarrix_20261210_093000_hotfix_1"}));
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_TRUE(Has(named.out + named.err, "failed to start on this machine")) << named.out << named.err;
  EXPECT_EQ(InstalledBuild(folder), "Quarrix_20261210_093000_hotfix_1.zip");
}

TEST_F(WayBack, AProgramThatExitsWithAnErrorCodeHasNotCrashed) {
  const std::string folder = tmp / "apps/Quarrix";
  InstallGoodBuild(folder);
  HotfixRuns("exit 3");
  const CliRun run = Run(Update(folder, {"--verify-start", "3"}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(InstalledBuild(folder), "Quarrix_20261210_093000_hotfix_1.zip");
  EXPECT_TRUE(Has(LogText(), "exited with code 3 within 3 s, a normal end")) << LogText();
  EXPECT_EQ(Marks(), "");
}

TEST_F(WayBack, WithoutABackupOfAGoodBuildStatusAndCheckSayItAndUpdateDownloadsAGoodBuild) {
  const std::string folder = tmp / "apps/Quarrix";
  InstallOldQuarrix(folder);  // its backup will hold no record: no known build
  HotfixRuns("kill -ABRT $$");
  const CliRun crashed = Run(Update(folder, {"--verify-start", "5"}));
  EXPECT_EQ(crashed.exitCode, 1);
  EXPECT_TRUE(Has(crashed.err, "goes back by a download")) << crashed.err;
  EXPECT_EQ(InstalledBuild(folder), "Quarrix_20261210_093000_hotfix_1.zip");

  const CliRun status = Run({"status", "-p", folder, "--json"});
  EXPECT_EQ(status.exitCode, 0);
  const nlohmann::json bad = LastJson(status.out, "status")["badBuild"];
  EXPECT_EQ(bad["why"], "failedStart") << status.out;
  EXPECT_EQ(bad["wayBack"]["by"], "none");

  server.ClearRequests();
  const CliRun check = Run({"check", "-p", folder, "--server", Url(), "--json"});
  EXPECT_EQ(check.exitCode, 100) << check.err;
  const nlohmann::json verdict = LastJson(check.out, "check");
  EXPECT_EQ(verdict["verdict"], "wayBack") << check.out;
  EXPECT_EQ(verdict["badBuild"]["wayBack"]["by"], "download");
  EXPECT_EQ(verdict["badBuild"]["wayBack"]["build"], "Quarrix_20261201.zip");
  EXPECT_TRUE(PackagesRequested().empty());

  const CliRun back = Run(Update(folder));
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(InstalledBuild(folder), "Quarrix_20261201.zip");
  EXPECT_TRUE(Has(LogText(), "that failed to start to V12, build 2026-12-01 (downloaded)")) << LogText();
  EXPECT_EQ(Run({"check", "-p", folder, "--server", Url()}).exitCode, 0);
}

// Killed at points spread over the way back, each folder is the bad build
// or the good one once the next command has settled it.
TEST_F(WayBack, AWayBackKilledHalfWayEndsOldOrNewAfterTheNextStart) {
  const std::string folder = tmp / "apps/Quarrix";
  InstallGoodBuild(folder);
  ASSERT_EQ(Run(Update(folder)).exitCode, 0);  // the hotfix, with the good build's backup beside it
  std::wstring error;
  fw::InstalledRecord hotfix;
  ASSERT_TRUE(fw::ReadInstalledRecord(fw::Utf8ToWide(folder), hotfix, error));
  ASSERT_TRUE(fw::MarkBuildBad(fw::Utf8ToWide(tmp / "state/Fetchwell"), hotfix, L"test", error));
  const std::string badTree = TreeListing(folder);
  const std::string saved = tmp / "saved";
  fs::create_directories(saved);
  fs::copy(folder, saved + "/Quarrix", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy(folder + "-Backup", saved + "/Quarrix-Backup", fs::copy_options::recursive);
  ASSERT_EQ(Run(Update(folder)).exitCode, 0);
  const std::string goodTree = TreeListing(folder);
  ASSERT_NE(goodTree, badTree);

  bool sawOld = false, sawNew = false;
  for (int delayMs : {100, 250, 400, 550, 700, 900, 1200}) {
    SCOPED_TRACE(delayMs);
    fs::remove_all(folder);
    fs::remove_all(folder + "-Backup");
    fs::copy(saved + "/Quarrix", folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(saved + "/Quarrix-Backup", folder + "-Backup", fs::copy_options::recursive);
    const pid_t pid = Start(Update(folder));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    Finish(pid, std::chrono::seconds(30));
    ASSERT_EQ(Run({"status", "-p", folder}).exitCode, 0);
    const std::string tree = TreeListing(folder);
    EXPECT_TRUE(tree == badTree || tree == goodTree) << tree;
    sawOld = sawOld || tree == badTree;
    sawNew = sawNew || tree == goodTree;
  }
  EXPECT_TRUE(sawOld && sawNew) << "the kills missed the way back";
}

// The drill: many installations on a bad build, each with its backups, all
// return to the good build without a package byte. FETCHWELL_DRILL_INSTALLATIONS
// sets how many (bench/way-back-drill runs 50).
TEST_F(WayBack, DrillEveryInstallationOnABadBuildReturnsFromItsBackup) {
  const char* wanted = std::getenv("FETCHWELL_DRILL_INSTALLATIONS");
  const int count = wanted != nullptr ? std::atoi(wanted) : 8;
  const std::string first = tmp / "fleet/0";
  InstallGoodBuild(first);
  ASSERT_EQ(Run(Update(first)).exitCode, 0);
  std::wstring error;
  fw::InstalledRecord hotfix;
  ASSERT_TRUE(fw::ReadInstalledRecord(fw::Utf8ToWide(first), hotfix, error));
  for (int i = 1; i < count; ++i) {
    const std::string folder = tmp / ("fleet/" + std::to_string(i));
    fs::copy(first, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(first + "-Backup", folder + "-Backup", fs::copy_options::recursive);
  }
  ASSERT_TRUE(fw::MarkBuildBad(fw::Utf8ToWide(tmp / "state/Fetchwell"), hotfix, L"drill", error));
  server.ClearRequests();
  int back = 0;
  for (int i = 0; i < count; ++i) {
    const std::string folder = tmp / ("fleet/" + std::to_string(i));
    const CliRun run = Run(Update(folder));
    back += run.exitCode == 0 && InstalledBuild(folder) == "Quarrix_20261201.zip";
  }
  EXPECT_EQ(back, count);
  EXPECT_TRUE(PackagesRequested().empty());
  std::printf("way back drill: %d of %d installations on the good build, %zu packages requested\n", back,
              count, PackagesRequested().size());
}

// Revocations reach the commands as a list of bad builds beside the options;
// this runs the commands in this process with such a list.
TEST_F(WayBack, ARevokedBuildIsSaidByCheckAndUpdateReturnsFromItToTheBackup) {
  const std::string folder = tmp / "apps/Quarrix";
  InstallGoodBuild(folder);
  ASSERT_EQ(Run(Update(folder)).exitCode, 0);
  ASSERT_EQ(InstalledBuild(folder), "Quarrix_20261210_093000_hotfix_1.zip");
  const ScopedEnv home("HOME", tmp / "home"), cache("XDG_CACHE_HOME", tmp / "cache"),
      state("XDG_STATE_HOME", tmp / "state"), config("XDG_CONFIG_HOME", tmp / "config"),
      trust("SSL_CERT_FILE", server.CaFile()), settings("FETCHWELL_CONFIG", nullptr);
  const auto run = [&](std::vector<std::string> arguments, std::string& out) {
    arguments.insert(arguments.begin(), "fetchwell-cli");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    fw::CliOptions options;
    std::ostringstream parseOut, parseErr;
    EXPECT_FALSE(
        fw::ParseCliOptions(static_cast<int>(argv.size()), argv.data(), options, parseOut, parseErr));
    options.revokedBuilds = {{.product = L"Quarrix",
                              .versionKey = L"v12",
                              .beta = false,
                              .build = L"Quarrix_20261210_093000_hotfix_1.zip",
                              .reason = L"corrupts drawings",
                              .replacement = L"Quarrix_20261201.zip",
                              .why = fw::BadBuildWhy::Revoked}};
    std::FILE* file = std::tmpfile();
    fw::CliOutput output({.mode = fw::OutputMode::Json}, file, file);
    fw::CommandControl control;
    const fw::ExitCode code = options.command == fw::CliCommand::Check
                                  ? fw::RunCheckCommand(options, output)
                                  : fw::RunJobCommand(options, output, control);
    std::rewind(file);
    out.clear();
    for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
    std::fclose(file);
    return code;
  };
  std::string out;
  server.ClearRequests();
  EXPECT_EQ(run({"check", "-p", folder, "--server", Url(), "--json"}, out), fw::ExitCode::UpdateAvailable);
  const nlohmann::json verdict = LastJson(out, "check");
  EXPECT_EQ(verdict["badBuild"]["why"], "revoked") << out;
  EXPECT_EQ(verdict["badBuild"]["reason"], "corrupts drawings");
  EXPECT_EQ(verdict["badBuild"]["wayBack"]["by"], "backup");
  EXPECT_EQ(verdict["badBuild"]["wayBack"]["to"]["build"], "Quarrix_20261201.zip");

  EXPECT_EQ(run({"update", "-p", folder, "--server", Url(), "--yes", "--json"}, out), fw::ExitCode::Done)
      << out;
  EXPECT_EQ(InstalledBuild(folder), "Quarrix_20261201.zip");
  EXPECT_TRUE(PackagesRequested().empty());
  EXPECT_TRUE(Has(LogText(),
                  "Returned from revoked build V12, build 2026-12-10 to V12, build 2026-12-01 (from "
                  "the backup)"))
      << LogText();
}

}  // namespace
}  // namespace fwtest
