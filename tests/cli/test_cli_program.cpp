// fetchwell-cli end to end: the real program updates and installs from the
// real repository server, refuses what the window would not start, fails
// fast without a server and cancels cleanly on SIGINT.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_program_fixture.h"
#include "support/wait_until.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log file's lines of the last run, from the tool's separator on.
std::vector<std::string> LastRunOfLog(const std::string& log) {
  std::vector<std::string> lines = Lines(log);
  auto start = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
    return line.starts_with("===== fetchwell-cli started");
  });
  return start == lines.rend() ? std::vector<std::string>{}
                               : std::vector<std::string>(start.base() - 1, lines.end());
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using CliProgramTest = CliProgram;

TEST_F(CliProgramTest, UpdateLeavesTheTreeBackupAndLogOfTheWindowsJob) {
  // `tmp` is a `std::filesystem::path`, so `/` joins the parts and the result converts to a
  // string; the space in the folder name is used as is in every later command.
  const std::string target = tmp / "installs/Quarrix Designer";
  InstallOldQuarrix(target);
  // The window's defaults: the newest version (V12) and build, with its ext and resources.
  const std::string expected = tmp / "expected";
  InstallOldQuarrix(expected);
  for (const char* package :
       {"Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip",
        "Quarrix/app/V12/ext/Quarrix_ext_20261201.zip", "Quarrix/resource/V12/Resources_20261201.zip"}) {
    Unzip(package, expected);
  }
  // The update copies the updater itself into the installation (the log line "Updater copied"
  // below), so the expected tree needs that file too.
  fs::copy_file(fetchwell, expected + "/Fetchwell");

  // Without `--yes` the same command exits 5 and changes nothing, as the first case of the refusal
  // test shows.
  const CliRun run = Run({"update", "--server", Url(), "--prog-path", target, "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // Besides the packages: the record of what was installed (its content: CliAdmin's tests).
  fs::copy_file(target + "/.fetchwell-installed", expected + "/.fetchwell-installed");
  EXPECT_EQ(TreeListing(target), TreeListing(expected));

  // Backups go to a sibling folder named after the target plus "-Backup"; `directory_iterator`
  // throws if the update made none.
  const auto backups = fs::directory_iterator(tmp / "installs/Quarrix Designer-Backup");
  const auto backup =
      std::find_if(fs::begin(backups), fs::end(backups), [](const fs::directory_entry& entry) {
        return entry.path().filename().string().starts_with("Backup-") && entry.path().extension() == ".zip";
      });
  ASSERT_NE(backup, fs::end(backups));
  // `unzip -p` prints the archive member to standard output, so finding the old build's text shows
  // the backup holds the tree as it was before the update.
  EXPECT_NE(RunCommand("unzip -p '" + backup->path().string() + "' version.txt").find("build 2026-11-20"),
            std::string::npos);

  // The log file holds what standard output showed, after the window's opening lines.
  const std::vector<std::string> log = LastRunOfLog(LogText());
  const std::vector<std::string> shown = Lines(run.out);
  // At least the separator and the three lines checked by index below.
  ASSERT_GE(log.size(), 4u);
  // Element 0 is the separator, so the log must equal standard output line for line apart from
  // that one line.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), shown);
  // A server from the command line is named by its host: "https://127.0.0.1:PORT/" is 127.0.0.1:PORT.
  const std::string host = Url().substr(8, Url().size() - 9);
  EXPECT_EQ(log[1], "Server: " + host + " (" + Url() + ")");
  EXPECT_EQ(log[2], "");
  EXPECT_TRUE(log[3].starts_with("Update started - ")) << log[3];
  // Only presence is checked, not order; the "[n/7]" prefixes show this update runs seven steps.
  for (const std::string& line : std::vector<std::string>{
           "  Build   : Quarrix_20261210_093000_hotfix_1.zip  - hotfix 1", "[1/7] Download ext",
           "[4/7] Close running program", "  No running program", "[5/7] Backup",
           "  Updater copied: " + target + "/Fetchwell", "  Installed build recorded: V12, build 2026-12-10",
           "[7/7] Check VC++ runtime", "Done"}) {
    EXPECT_TRUE(Contains(log, line)) << line;
  }
  // "Done" must be the very last line, so nothing is logged after the result.
  EXPECT_EQ(log.back(), "Done");
  EXPECT_TRUE(OnlyTheDownloadCacheIsLeft()) << "the work folder was left behind";
}

TEST_F(CliProgramTest, InstallWithShortcutAndTheOnlyMachineConfig) {
  const std::string target = tmp / "installs/Tovenly Test";
  // The launcher is expected under `tmp/home/Desktop`, so that folder must exist before the
  // install.
  fs::create_directories(tmp / "home/Desktop");
  const std::string expected = tmp / "expected";
  // A fresh install starts from an empty folder, unlike the update test, so only the three
  // packages and the updater make up the expected tree.
  fs::create_directories(expected);
  for (const char* package :
       {"Tovenly/config/Standard_20261101.zip", "Tovenly/app/V5/main/Tovenly_20261115.zip",
        "Tovenly/resource/Resources_20261101.zip"}) {
    Unzip(package, expected);
  }
  fs::copy_file(fetchwell, expected + "/Fetchwell");

  // `-p` and `-y` are the short forms used in the update test; `--json` turns standard output into
  // one JSON object per line.
  const CliRun run =
      Run({"install", "--server", Url(), "-p", target, "--product", "tovenly", "--shortcut", "--json", "-y"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  fs::copy_file(target + "/.fetchwell-installed", expected + "/.fetchwell-installed");
  EXPECT_EQ(TreeListing(target), TreeListing(expected));
  // An install into a folder that did not exist leaves no backup folder.
  EXPECT_FALSE(fs::exists(tmp / "installs/Tovenly Test-Backup"));
  const std::string launcher = tmp / "home/Desktop/Tovenly (Tovenly Test).desktop";
  EXPECT_TRUE(fs::exists(launcher));

  // Every line is one JSON object; log lines carry their style, steps and the result their numbers.
  std::vector<nlohmann::json> events;
  // `json::parse` throws on any line that is not JSON, which fails the test, so every line of
  // standard output must be an object.
  for (const std::string& line : Lines(run.out)) events.push_back(nlohmann::json::parse(line));
  // Returns the first event of that kind whose key has the value; `contains` is checked first
  // because `e` is const, and nlohmann's const `operator[]` on a missing key is undefined
  // behaviour.
  auto find = [&events](const std::string& event, const std::string& key, const nlohmann::json& value) {
    return std::find_if(events.begin(), events.end(), [&](const nlohmann::json& e) {
      return e["event"] == event && e.contains(key) && e[key] == value;
    });
  };
  // Asserted before the next line dereferences the iterator, since dereferencing `end()` would be
  // undefined.
  ASSERT_NE(find("log", "text", "[1/6] Download machine config"), events.end());
  EXPECT_EQ((*find("log", "text", "[1/6] Download machine config"))["kind"], "step");
  EXPECT_EQ((*find("log", "text", "Done"))["kind"], "success");
  EXPECT_NE(find("step", "name", "Desktop shortcut"), events.end());
  // The launcher path is also logged, indented by two spaces, like other detail lines.
  EXPECT_NE(find("log", "text", "  " + launcher), events.end());
  // Compared as a whole object, so the result event must carry exactly these five fields and no
  // others.
  EXPECT_EQ(events.back(), (nlohmann::json{{"event", "result"},
                                           {"exitCode", 0},
                                           {"result", "done"},
                                           {"warnings", 0},
                                           {"restartRequired", false}}));
  const std::vector<std::string> log = LastRunOfLog(LogText());
  EXPECT_TRUE(Contains(log, "  Folder created: " + target));
  EXPECT_EQ(log.back(), "Done");
}

TEST_F(CliProgramTest, RefusalsChangeNothingAndSayWhatWouldHelp) {
  const std::string installed = tmp / "installs/Quarrix";
  InstallOldQuarrix(installed);
  fs::create_directories(tmp / "installs/empty");
  // One snapshot of the whole installs tree, compared after all cases, so no refused command may
  // change any file in either folder.
  const std::string before = TreeListing(tmp / "installs");
  // Each case is a command without `--server`, the exit code it must give and text that must
  // appear on standard error.
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string onStderr;
  };
  // Read from the table: 5 when a confirmation is missing, 2 for unknown or missing options and
  // choices (listed in the message), and 1 when the request does not fit the folder or server.
  const Case cases[] = {
      {{"update", "-p", installed}, 5, "--yes answers yes"},
      {{"install", "-p", installed, "--product", "Quarrix", "-y"}, 1, "use fetchwell-cli update"},
      {{"update", "-p", tmp / "installs/empty", "-y"}, 1, "use fetchwell-cli install"},
      {{"install", "-p", tmp / "installs/empty", "-y"}, 2, "--product: Quarrix (Quarrix Designer), Tovenly"},
      {{"install", "-p", tmp / "installs/empty", "--product", "Quarrix", "-y"}, 2, "[2026-12-01] Mill_5axis"},
      {{"install", "-p", tmp / "installs/empty", "--product", "Quarrix", "--config", "Drill", "-y"},
       1,
       "No machine config Drill"},
      {{"update", "-p", installed, "--build", "Quarrix_2000.zip", "-y"}, 1, "Quarrix_20261201.zip"},
      {{"update", "-p", installed, "--version", "13", "-y"}, 1, "not available yet"},
      {{"update", "-p", installed, "--version", "V11", "--beta", "-y"}, 1, "has no beta build"},
      {{"update", "-p", installed, "--product", "Blender", "-y"}, 2, "Unknown program Blender"},
      {{"update", "-p", installed, "--config", "Lathe", "-y"}, 2, "--config"},
      {{"update", "-p", "relative/../folder", "--frobnicate"}, 2, "--frobnicate"},
      {{"update"}, 2, "--prog-path is required"},
  };
  for (const Case& testCase : cases) {
    std::vector<std::string> arguments = testCase.arguments;
    // Inserted after the subcommand so it stays first: {"update"} becomes {"update", "--server",
    // URL}.
    arguments.insert(arguments.begin() + 1, {"--server", Url()});
    const CliRun run = Run(arguments, 60s);
    std::string commandLine;
    // The command line is rebuilt only for the failure message.
    for (const std::string& argument : arguments) commandLine += argument + " ";
    EXPECT_EQ(run.exitCode, testCase.exitCode) << commandLine << "\n" << run.err;
    EXPECT_NE(run.err.find(testCase.onStderr), std::string::npos) << run.err;
  }
  EXPECT_EQ(TreeListing(tmp / "installs"), before);
}

TEST_F(CliProgramTest, UnreachableServerFailsAtOnceWithTheReason) {
  const std::string target = tmp / "installs/Quarrix";
  InstallOldQuarrix(target);
  // Nothing listens on port 1 of the loopback: the connection is refused at once.
  const CliRun run = Run({"update", "--server", "https://127.0.0.1:1/", "-p", target, "-y"}, 60s);
  EXPECT_EQ(run.exitCode, 1);
  // Under ten seconds shows the refusal is reported without waiting out retries.
  EXPECT_LT(run.seconds, 10.0);
  // The server is named by host and port with its URL in parentheses, the same form as the log's
  // "Server:" line.
  EXPECT_NE(run.err.find("Cannot connect to 127.0.0.1:1 (https://127.0.0.1:1/)"), std::string::npos)
      << run.err;
  EXPECT_NE(
      run.err.find("127.0.0.1:1: 127.0.0.1:1 refuses connections: no server is running at that address and "
                   "port"),
      std::string::npos)
      << run.err;
  // Code 7 is libcurl's "couldn't connect" code, quoted with its libcurl text.
  EXPECT_NE(run.err.find(" - Couldn't connect to server (code 7)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--try-other-servers"), std::string::npos) << run.err;
  // The failure goes to standard error only.
  EXPECT_EQ(run.out, "");
}

TEST_F(CliProgramTest, StopSignalDuringADownloadCancelsAndLeavesNoDebris) {
  // A slow link for the application package, so that the signal meets its download.
  server.AddFault({.match = "Quarrix_20261210_093000_hotfix_1.zip", .times = -1, .chunkDelayMs = 400});
  // SIGHUP is what a closed terminal or a dropped SSH session sends.
  for (const int stopSignal : {SIGINT, SIGHUP}) {
    // Adds the signal's name to every failure in this pass, so the two passes can be told apart.
    SCOPED_TRACE(strsignal(stopSignal));
    // Each run downloads from the start: one resumed from the last run's
    // bytes could finish before the signal arrives.
    fs::remove_all(WorkRoot() + "/downloads");
    const std::string target = tmp / "installs/New Quarrix";
    // `Start` runs the program in the background and returns its process id; its standard output
    // is read from `tmp/cli.out` below.
    const pid_t pid = Start({"install", "--server", Url(), "-p", target, "--product", "Quarrix", "--config",
                             "Lathe", "--json", "-y"});
    // Polls every 20 ms for up to 60 s until a progress event for the application download reports
    // `done` above zero, that is, bytes have arrived.
    const bool downloading = WaitUntil(
        [&] {
          for (const std::string& line : Lines(ReadFile(tmp / "cli.out"))) {
            // With `allow_exceptions` false, a line still being written parses as discarded
            // instead of throwing, and `is_object` skips it.
            const auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event["event"] == "progress" &&
                event["text"].get<std::string>().starts_with("Download application") &&
                event["done"].get<std::uint64_t>() > 0) {
              return true;
            }
          }
          return false;
        },
        60s, 20ms);
    ASSERT_TRUE(downloading) << ReadFile(tmp / "cli.out");
    ::kill(pid, stopSignal);
    // Waits up to 30 s for the signalled process and collects its result.
    const CliRun run = Finish(pid, 30s);
    // Both signals must give exit code 3.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The target did not exist before the run, so a cancelled install must not leave it behind.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(OnlyTheDownloadCacheIsLeft()) << "the work folder was left behind";
    const std::vector<std::string> log = LastRunOfLog(LogText());
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(Contains(log, "Cancel requested..."));
    EXPECT_EQ(log.back(), "Cancelled by user.");
    // Even when cancelled, the JSON stream ends with a result event.
    EXPECT_NE(run.out.find(R"("result":"cancelled")"), std::string::npos);
  }
}

TEST_F(CliProgramTest, ListAndVersion) {
  // The product is named here by its display name, not by the short form that `--product` takes
  // elsewhere.
  const CliRun list = Run({"list", "--server", Url(), "--product", "Quarrix Designer", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::vector<nlohmann::json> versions;
  for (const std::string& line : Lines(list.out)) {
    const auto event = nlohmann::json::parse(line);
    if (event["event"] == "version") versions.push_back(event);
  }
  // Three version events; index 0 is the newest, V12, with both a stable and a beta channel.
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0]["version"], "V12");
  EXPECT_EQ(versions[0]["stable"]["builds"][0]["fileName"], "Quarrix_20261210_093000_hotfix_1.zip");
  EXPECT_EQ(versions[0]["beta"]["builds"][0]["fileName"], "Quarrix_20261214_beta_2.zip");
  EXPECT_EQ(versions[2]["available"], false);

  // `--version` needs no server.
  const CliRun version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Each name is followed by a space, where its version is expected to come.
  for (const char* library : {"fetchwell-cli 2.0.0", "libcurl ", "OpenSSL ", "libzip ", "CLI11 "}) {
    EXPECT_NE(version.out.find(library), std::string::npos) << library;
  }
}

// Update, then restore from the command line: the tree is the old one again.
TEST_F(CliProgramTest, RestoreBringsBackTheTreeBeforeTheUpdate) {
  const std::string target = tmp / "installs/Quarrix Designer";
  InstallOldQuarrix(target);
  // The tree before the update, compared after the restore.
  const std::string before = TreeListing(target);
  ASSERT_EQ(Run({"update", "--server", Url(), "--prog-path", target, "--yes"}).exitCode, 0);
  // If the update changed nothing, the restore check below would prove nothing.
  ASSERT_NE(TreeListing(target), before);

  // Listing backups takes no server; the output is one backup file name per line.
  const CliRun listed = Run({"restore", "--prog-path", target, "--list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> backups = Lines(listed.out);
  // Exactly one backup, from the one update.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].starts_with("Backup-")) << backups[0];

  const CliRun unconfirmed = Run({"restore", "--prog-path", target});
  // Like update, restore without `--yes` exits 5 and leaves the updated tree in place.
  EXPECT_EQ(unconfirmed.exitCode, 5);
  EXPECT_NE(TreeListing(target), before);

  // "latest" picks the newest backup, here the only one.
  const CliRun restored = Run({"restore", "--prog-path", target, "--backup", "latest", "--yes"});
  ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_EQ(TreeListing(target), before);
  EXPECT_TRUE(Contains(Lines(restored.out), "[3/3] Restore")) << restored.out;

  // A backup name that does not exist exits 1.
  EXPECT_EQ(Run({"restore", "--prog-path", target, "--backup", "Backup-000000000000.zip", "--yes"}).exitCode,
            1);
}

// Two runs on one folder: the second is refused at once, naming the first;
// the first goes on undisturbed.
TEST_F(CliProgramTest, SecondRunOnTheSameFolderIsRefusedNamingTheFirst) {
  // The first run's download takes a few seconds: the second one comes meanwhile.
  server.AddFault({.match = "filemd5.php", .times = -1});  // sums are served as usual
  // Each chunk of the application package is held for 1.5 s, so the first run is still downloading
  // when the second starts.
  server.AddFault({.match = "Quarrix_20261210_093000_hotfix_1.zip", .times = -1, .chunkDelayMs = 1500});
  const std::string target = tmp / "installs/Quarrix Designer";
  InstallOldQuarrix(target);
  // The first run goes to the background; `first` is the process id the refusal must name.
  const pid_t first = Start({"update", "--server", Url(), "--prog-path", target, "--json", "--yes"});
  // The first run's job holds the folder once its lock file stands.
  WaitUntil([&] { return fs::exists(WorkRoot() + "/locks") && !fs::is_empty(WorkRoot() + "/locks"); }, 60s,
            20ms);
  // `WaitUntil`'s result is not checked, so this assert is what ensures the lock folder exists
  // before the second run.
  ASSERT_TRUE(fs::exists(WorkRoot() + "/locks")) << ReadFile(tmp / "cli.out");

  // The same folder, spelled with a trailing separator.
  const CliRun second = Run({"update", "--server", Url(), "--prog-path", target + "/", "--yes"});
  // The refusal exits 1 at once.
  EXPECT_EQ(second.exitCode, 1);
  // The message carries the first run's process id, which is how it names the first run.
  const std::string refusal = "Error: another Fetchwell run (process " + std::to_string(first) + ", since ";
  // This refusal is written to standard output, not standard error.
  EXPECT_NE(second.out.find(refusal), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(") is working on " + target + "."), std::string::npos) << second.out;

  // (The second run wrote over the first's output files; its exit status tells enough.)
  EXPECT_EQ(Finish(first, 120s).exitCode, 0);
}

}  // namespace
}  // namespace fwtest
