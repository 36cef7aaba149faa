// fetchwell-cli as an administrator deploys it: the settings file alone names
// the server and sets the choice, each setting has its effect, the folder's
// installation record makes check and update answer without a download, and
// backups stay bounded while naming the builds they hold.
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_program_fixture.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

// An empty text gives no lines, and a last line without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With --json every output line is one JSON object. parse throws on any line that is not JSON, so
// the whole output must be JSON lines. The first event with the name is returned, or a null value
// when none matches.
nlohmann::json Event(const std::string& out, const std::string& name) {
  for (const std::string& line : Lines(out)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event["event"] == name) return event;
  }
  return {};
}

// Backups live in a sibling folder named after the target plus "-Backup". Each direct entry counts
// as one backup, and the count is 0 before any backup exists.
std::size_t BackupCount(const std::string& folder) {
  if (!fs::exists(folder + "-Backup")) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder + "-Backup"), {}));
}

class CliAdmin : public CliProgram {
 protected:
  // Writes the settings file that FETCHWELL_CONFIG names for the runs.
  void Settings(const std::string& text) {
    WriteFile(settingsFile, text);
    // This replaces extraEnvironment as a whole, so proxy variables added by an earlier step of a
    // test are dropped.
    extraEnvironment = {"FETCHWELL_CONFIG=" + settingsFile};
  }
  bool PackageWasRequested() const {
    for (const fw::RequestRecord& request : server.Requests()) {
      // Only a request for a .zip counts as a package download; index and other requests made by
      // check do not.
      if (request.target.ends_with(".zip")) return true;
    }
    return false;
  }

  std::string settingsFile = tmp / "etc/fetchwell.conf";
  // The target path contains a space, so each command's handling of such paths is exercised.
  std::string target = tmp / "installs/Quarrix Designer";
};

TEST_F(CliAdmin, SettingsFileAloneNamesTheServerAndSetsTheChoice) {
  InstallOldQuarrix(target);
  const std::string serverLine = "server = " + Url() + "\n";
  const struct {
    std::string settings;
    std::vector<std::string> options;
    std::string offered;
  } cases[] = {
      {"", {}, "Quarrix_20261210_093000_hotfix_1.zip"},
      {"channel = beta\n", {}, "Quarrix_20261214_beta_2.zip"},
      {"channel = beta\n", {"--stable"}, "Quarrix_20261210_093000_hotfix_1.zip"},
      {"version = V11\n", {}, "Quarrix_20260615.zip"},
      {"version = V11\n", {"--version", "V12"}, "Quarrix_20261210_093000_hotfix_1.zip"},
      {"build = Quarrix_20261201\n", {}, "Quarrix_20261201.zip"},
      {"build = Quarrix_20261201\n", {"--build", "latest"}, "Quarrix_20261210_093000_hotfix_1.zip"},
  };
  // Each case changes one setting and then overrides it on the command line. "channel = beta"
  // offers the beta build, and adding --stable brings back the stable hotfix build.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(serverLine + c.settings);
    std::vector<std::string> arguments{"check", "--prog-path", target, "--json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliRun run = Run(arguments);
    // The folder has no installation record yet: an update is due.
    EXPECT_EQ(run.exitCode, 100) << run.err;
    EXPECT_EQ(Event(run.out, "check")["offered"]["build"], c.offered) << run.out;
  }
  // V13 is not in the demo repository. The failure names the settings file, so an administrator
  // knows where the pin came from.
  Settings("version = V13\n" + serverLine);
  const CliRun pinned = Run({"check", "--prog-path", target});
  EXPECT_EQ(pinned.exitCode, 1);
  EXPECT_NE(pinned.err.find("The settings file " + settingsFile + " sets version V13."), std::string::npos)
      << pinned.err;

  // A line starting with # is accepted as a comment in the settings file.
  Settings("# the office's server\n" + serverLine);
  const CliRun update = Run({"update", "--prog-path", target, "--yes"});
  ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
  const std::vector<std::string> out = Lines(update.out);
  EXPECT_NE(std::find(out.begin(), out.end(), "Server: Settings file (" + Url() + ")"), out.end())
      << update.out;
  EXPECT_NE(std::find(out.begin(), out.end(), "Settings: " + settingsFile), out.end()) << update.out;
}

TEST_F(CliAdmin, ASettingFileItCannotUnderstandStopsEveryCommand) {
  InstallOldQuarrix(target);
  const std::string before = TreeListing(tmp / "installs");
  Settings("server = " + Url() + "\nchanel = beta\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"update", "--prog-path", target, "--yes"}, std::vector<std::string>{"list"},
        std::vector<std::string>{"status", "--prog-path", target}}) {
    const CliRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 1) << arguments.front();
    EXPECT_EQ(run.err, "fetchwell-cli: the settings file cannot be used: " + settingsFile +
                           ", line 2: unknown setting \"chanel\"\n");
  }
  // The unchanged tree and the empty request list show that the bad file stops each command before
  // any network or disk work.
  EXPECT_EQ(TreeListing(tmp / "installs"), before);
  EXPECT_TRUE(server.Requests().empty());
}

// The proxy setting decides over the environment, in both directions.
TEST_F(CliAdmin, ProxySettingIsUsedForEveryRequest) {
  // Nothing listens on port 1, so the failure and the server's empty request list show that every
  // request went through the configured proxy.
  Settings("server = " + Url() + "\nproxy = http://127.0.0.1:1\n");
  const CliRun through = Run({"list"});
  EXPECT_EQ(through.exitCode, 1);
  EXPECT_NE(through.err.find("Cannot connect to the proxy http://127.0.0.1:1 (from the settings file " +
                             settingsFile + ")"),
            std::string::npos)
      << through.err;
  EXPECT_TRUE(server.Requests().empty());

  Settings("server = " + Url() + "\nproxy = none\n");
  // The environment alone would route through the unreachable proxy, and the empty no_proxy
  // exempts nothing. Success shows that proxy = none wins over the environment.
  extraEnvironment.push_back("https_proxy=http://127.0.0.1:1");
  extraEnvironment.push_back("no_proxy=");
  const CliRun direct = Run({"list"});
  EXPECT_EQ(direct.exitCode, 0) << direct.err;
}

TEST_F(CliAdmin, UpToDateFolderCheckAndUpdateDownloadNothingAndBackUpNothing) {
  InstallOldQuarrix(target);
  // Before any update, status still succeeds but reports that the build is unknown.
  const CliRun status0 = Run({"status", "--prog-path", target});
  EXPECT_EQ(status0.exitCode, 0);
  EXPECT_NE(status0.out.find("Build not known: the folder has no installation record"), std::string::npos)
      << status0.out;

  // This first update writes the installation record and backs up the untracked old installation.
  ASSERT_EQ(Run({"update", "--server", Url(), "--prog-path", target, "--yes"}).exitCode, 0);
  const CliRun status = Run({"status", "--prog-path", target, "--json"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const nlohmann::json installed = Event(status.out, "status")["installed"];
  EXPECT_EQ(installed["product"], "Quarrix");
  EXPECT_EQ(installed["version"], "V12");
  EXPECT_EQ(installed["channel"], "stable");
  EXPECT_EQ(installed["build"], "Quarrix_20261210_093000_hotfix_1.zip");
  ASSERT_EQ(installed["packages"].size(), 3u);
  for (const nlohmann::json& package : installed["packages"])
    EXPECT_EQ(package["md5"].get<std::string>().size(), 32u);
  const CliRun text = Run({"status", "--prog-path", target});
  EXPECT_NE(text.out.find("  Installed: V12, build 2026-12-10\n"), std::string::npos) << text.out;

  // Cleared so that PackageWasRequested sees only the check and update below.
  server.ClearRequests();
  const CliRun check = Run({"check", "--server", Url(), "--prog-path", target});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out.substr(check.out.find("Up to date")),
            "Up to date: Quarrix Designer V12, build 2026-12-10\n");
  const CliRun update = Run({"update", "--server", Url(), "--prog-path", target, "--yes"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_NE(update.out.find("Already up to date: Quarrix_20261210_093000_hotfix_1.zip is installed"),
            std::string::npos)
      << update.out;
  EXPECT_FALSE(PackageWasRequested());
  // Still the single backup from the first update: an update with nothing to do backs up nothing.
  EXPECT_EQ(BackupCount(target), 1u);

  // An older build named by hand is a downgrade: check answers as update would.
  const CliRun older =
      Run({"check", "--server", Url(), "--prog-path", target, "--build", "Quarrix_20261201"});
  EXPECT_EQ(older.exitCode, 1);
  EXPECT_NE(older.err.find("that is a downgrade"), std::string::npos) << older.err;
  const CliRun allowed = Run({"check", "--server", Url(), "--prog-path", target, "--build",
                              "Quarrix_20261201", "--allow-downgrade"});
  EXPECT_EQ(allowed.exitCode, 100);
  EXPECT_NE(allowed.out.find("Downgrade available: Quarrix Designer V12, build 2026-12-01 (Installed: V12, "
                             "build 2026-12-10)"),
            std::string::npos)
      << allowed.out;
  // --reinstall forces a download and a fresh backup even though the build is current, so the
  // count rises to 2.
  EXPECT_EQ(Run({"update", "--server", Url(), "--prog-path", target, "--yes", "--reinstall"}).exitCode, 0);
  EXPECT_TRUE(PackageWasRequested());
  EXPECT_EQ(BackupCount(target), 2u);
}

TEST_F(CliAdmin, FiveUpdatesLeaveThreeBackupsNamingTheirBuildsAndARestoreCanBeUndone) {
  InstallOldQuarrix(target);
  // The five updates install 20261120, 20261201, the latest stable (20261210), the beta (20261214)
  // and then V11. Each backs up what it replaces, and only the newest three backups are kept: the
  // beta, 20261210 and 20261201.
  const std::vector<std::vector<std::string>> choices = {{"--build", "Quarrix_20261120"},
                                                         {"--build", "Quarrix_20261201"},
                                                         {},
                                                         {"--beta"},
                                                         {"--version", "V11", "--allow-downgrade"}};
  for (const std::vector<std::string>& choice : choices) {
    std::vector<std::string> arguments{"update", "--server", Url(), "--prog-path", target, "--yes"};
    arguments.insert(arguments.end(), choice.begin(), choice.end());
    const CliRun run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  EXPECT_EQ(BackupCount(target), 3u);
  const CliRun listed = Run({"restore", "--prog-path", target, "--list"});
  const std::vector<std::string> backups = Lines(listed.out);
  ASSERT_EQ(backups.size(), 3u) << listed.out;
  EXPECT_TRUE(backups[0].ends_with("  V12, build 2026-12-14 (beta)")) << backups[0];
  EXPECT_TRUE(backups[1].ends_with("  V12, build 2026-12-10")) << backups[1];
  EXPECT_TRUE(backups[2].ends_with("  V12, build 2026-12-01")) << backups[2];

  // A restore backs up what it replaces: restoring the newest backup then undoes it.
  const std::string v11 = TreeListing(target);
  // With no backup named, restore takes the newest one, the beta. The V11 it replaces then becomes
  // the newest backup.
  ASSERT_EQ(Run({"restore", "--prog-path", target, "--yes"}).exitCode, 0);
  const CliRun restored = Run({"status", "--prog-path", target});
  EXPECT_NE(restored.out.find("Installed: V12, build 2026-12-14 (beta)"), std::string::npos) << restored.out;
  const std::vector<std::string> after = Lines(Run({"restore", "--prog-path", target, "--list"}).out);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(after[0].ends_with("  V11, build 2026-06-15")) << after[0];
  // Restoring that newest backup brings V11 back exactly, including the user's notes file, so the
  // tree listing matches.
  ASSERT_EQ(Run({"restore", "--prog-path", target, "--yes"}).exitCode, 0);
  EXPECT_EQ(TreeListing(target), v11);

  // The count comes from the command line, else the settings file.
  Settings("keep_backups = 1\n");
  // --keep-backups all overrides keep_backups = 1, so nothing is trimmed and the count rises from
  // 3 to 4.
  ASSERT_EQ(Run({"update", "--server", Url(), "--prog-path", target, "--yes", "--reinstall", "--version",
                 "V11", "--keep-backups", "all"})
                .exitCode,
            0);
  EXPECT_EQ(BackupCount(target), 4u);
  // Without the option, the settings file's keep_backups = 1 applies, and this update trims the
  // backups to a single one.
  ASSERT_EQ(Run({"update", "--server", Url(), "--prog-path", target, "--yes"}).exitCode, 0);
  EXPECT_EQ(BackupCount(target), 1u);
}

}  // namespace
}  // namespace fwtest
