// One verdict from every front: fetchwell-cli check, update and status and
// the window's -auto agree on what a signed server offers (or why it is
// refused), a current installation is left alone, an older build is never
// an update, and the commands that only read settle an interrupted job first.
#include <filesystem>
#include <functional>

#include "common/text.h"

#include "cli_program_fixture.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "repo_server/publish.h"
#include "signing/minisign.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

// Substring test used by every check on program output.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Verdict : public CliProgram {
 protected:
  // Two key pairs: `publicKey` is trusted and `foreignSecret` signs the foreign-key case; the
  // first good release's manifest and signature bytes are kept for `RestoreGoodRelease`.
  void SetUp() override {
    CliProgram::SetUp();
    ASSERT_TRUE(fw::InitSigning());
    fw::GenerateKeyPair(publicKey, secretKey);
    fw::GenerateKeyPair(foreignPublic, foreignSecret);
    WriteFile(keyFile, fw::FormatPublicKey(publicKey));
    Publish(secretKey);
    goodManifest = ReadFile(Manifest());
    goodSignature = ReadFile(Manifest() + ".minisig");
  }

  // `days` is the signature's lifetime; together with a backdated clock it makes an expired
  // release, and a `basePath` other than "/" makes a release for another repository.
  void Publish(const fw::SecretKey& key, fw::WallClock clock = {}, int days = 30,
               std::string basePath = "/") {
    fw::PublishReport report;
    std::string error;
    ASSERT_TRUE(fw::PublishRepository({.root = tmp / "repo",
                                       .clock = std::move(clock),
                                       .signingKey = &key,
                                       .expiresInDays = days,
                                       .basePath = std::move(basePath)},
                                      report, error))
        << error;
  }
  std::string Manifest() const { return tmp / "repo/@release.manifest"; }
  // The good release again, and no serial seen yet.
  void RestoreGoodRelease() {
    // The exact bytes of the first good release, so its signature still matches.
    WriteFile(Manifest(), goodManifest);
    WriteFile(Manifest() + ".minisig", goodSignature);
    // Without this, a serial recorded in an earlier case, such as the replayed case's newer
    // release, would make the restored good release count as replayed.
    fs::remove(tmp / "state/Fetchwell/release-serials");
    fs::remove(tmp / "state/Fetchwell/release-serials.kept");
  }
  std::vector<std::string> Cli(std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--server", Url(), "--trusted-key", keyFile});
    return arguments;
  }
  std::vector<std::string> Window(const std::string& folder) const {
    return {"-server=" + Url(), "-prog_path=" + folder, "-auto", "-no_selfupdate", "-trusted_key=" + keyFile};
  }
  bool PackageWasRequested() const {
    for (const fw::RequestRecord& request : server.Requests()) {
      if (request.target.ends_with(".zip")) return true;
    }
    return false;
  }
  // Counts entries in the sibling "-Backup" folder; a folder without backups counts 0.
  std::size_t BackupCount(const std::string& folder) const {
    if (!fs::exists(folder + "-Backup")) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder + "-Backup"), {}));
  }
  void Settings(const std::string& text) {
    WriteFile(tmp / "etc/fetchwell.conf", text);
    extraEnvironment = {"FETCHWELL_CONFIG=" + (tmp / "etc/fetchwell.conf")};
  }

  fw::PublicKey publicKey, foreignPublic;
  fw::SecretKey secretKey, foreignSecret;
  std::string keyFile = tmp / "keys/release.pub";
  std::string goodManifest, goodSignature;
};

// What a server is made to serve, and the refusal every front must give
// (empty: the release is good and the update goes ahead everywhere). A new
// kind of bad release is one more row.
struct ServerCase {
  // Used for the failure trace and for the case's installation folder name.
  const char* name;
  // Runs after the good release is restored and changes what the server serves.
  std::function<void()> prepare;
  // Empty means the update must go ahead; otherwise every front's error must contain this text.
  std::string refusal;
};

TEST_F(Verdict, EveryFrontGivesTheSameVerdictOnEachServer) {
  const std::string newBuild = "Installed: V12, build 2026-12-10";
  const ServerCase cases[] = {
      {"good", [] {}, ""},
      {"tampered manifest", [this] { WriteFile(Manifest(), ReadFile(Manifest()) + "\n"); },
       "the signature does not match the file"},
      {"foreign key", [this] { Publish(foreignSecret); }, "signed by a key that is not trusted"},
      {"expired",
       [this] {
         // Worked: signed 40 days ago and valid for 30, it expired 10 days ago; `40LL` keeps the
         // nanosecond product, about 3.5e15, in 64 bits.
         Publish(
             secretKey, [] { return fw::SystemWallClockNs() - 40LL * 86400 * 1'000'000'000; }, 30);
       },
       "expired on"},
      {"replayed",
       [this] {
         // A newer release is seen, then the older one is served again.
         Publish(secretKey);
         // The `list` run sees the newer release and records its serial; then the first good
         // release's bytes are served again.
         ASSERT_EQ(Run(Cli({"list"})).exitCode, 0);
         WriteFile(Manifest(), goodManifest);
         WriteFile(Manifest() + ".minisig", goodSignature);
       },
       "an older release replayed?"},
      {"another repository (manifest)", [this] { Publish(secretKey, {}, 30, "/another/"); },
       "it belongs to another repository"},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the good release with no serial recorded, so cases do not affect one
    // another.
    RestoreGoodRelease();
    c.prepare();
    const bool good = c.refusal.empty();
    // One folder per case, for example "installs/foreign key".
    const std::string folder = tmp / ("installs/" + std::string(c.name));
    InstallOldQuarrix(folder);
    const std::string before = TreeListing(folder);

    const CliRun check = Run(Cli({"check", "--prog-path", folder}));
    const CliRun update = Run(Cli({"update", "--prog-path", folder, "--yes"}));
    // Status runs without a server and reports only what the installation record says.
    const CliRun status = Run({"status", "--prog-path", folder});
    const std::string windowFolder = folder + " (window)";
    // The window gets its own old installation, so the command-line update above does not decide
    // its outcome.
    InstallOldQuarrix(windowFolder);
    const CliRun window = RunWindow(Window(windowFolder));
    const CliRun windowStatus = Run({"status", "--prog-path", windowFolder});

    if (good) {
      // Check exits 100 when an update is offered.
      EXPECT_EQ(check.exitCode, 100) << check.out << check.err;
      EXPECT_TRUE(Has(check.out, "Update available: Quarrix Designer V12, build 2026-12-10")) << check.out;
      EXPECT_EQ(update.exitCode, 0) << update.err;
      EXPECT_EQ(window.exitCode, 0) << window.err << LogText();
      EXPECT_TRUE(Has(status.out, newBuild)) << status.out;
      EXPECT_TRUE(Has(windowStatus.out, newBuild)) << windowStatus.out;
    } else {
      // Check, update and the window all refuse with exit 1, the generic text and the case's
      // reason.
      for (const CliRun* run : {&check, &update, &window}) {
        EXPECT_EQ(run->exitCode, 1) << run->out << run->err;
        EXPECT_TRUE(Has(run->err, "The signed release could not be verified")) << run->err;
        EXPECT_TRUE(Has(run->err, c.refusal)) << run->err;
      }
      EXPECT_FALSE(Has(check.out, "Update available")) << check.out;
      EXPECT_FALSE(Has(check.out, "Up to date")) << check.out;
      EXPECT_EQ(TreeListing(folder), before);
      // A refused update wrote no installation record, and the old installation never had one.
      for (const CliRun* run : {&status, &windowStatus})
        EXPECT_TRUE(Has(run->out, "Build not known: the folder has no installation record")) << run->out;
    }
  }
}

// -auto on a current installation ends at once: no package asked for, no
// backup, no start; with keep_backups = 2 the previous build's backup
// outlives any number of runs and reinstalls.
TEST_F(Verdict, AutoOnACurrentInstallationDoesNothingAndThePreviousBuildsBackupStays) {
  // Keep up to two backups.
  Settings("keep_backups = 2\n");
  const std::string folder = tmp / "installs/Quarrix Designer";
  InstallOldQuarrix(folder);
  ASSERT_EQ(Run(Cli({"update", "--prog-path", folder, "--yes"})).exitCode, 0);
  // The one update made one backup, of the old installation.
  ASSERT_EQ(BackupCount(folder), 1u);
  const std::string installed = TreeListing(folder);

  // Two `-auto` runs on the current build download nothing, add no backup and leave the tree
  // alone.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    server.ClearRequests();
    const CliRun window = RunWindow(Window(folder));
    EXPECT_EQ(window.exitCode, 0) << window.err << LogText();
    EXPECT_FALSE(PackageWasRequested());
    EXPECT_EQ(BackupCount(folder), 1u);
    EXPECT_EQ(TreeListing(folder), installed);
  }
  EXPECT_TRUE(Has(LogText(), "Up to date: V12, build 2026-12-10 is installed. Nothing to do.")) << LogText();
  // Searches from the last "Up to date" to the end of the log: no update may start after it.
  EXPECT_FALSE(Has(LogText().substr(LogText().rfind("Up to date")), "Update started")) << LogText();

  // Reinstalls asked for by name rotate, but never past the old build's backup.
  for (int run = 1; run <= 3; ++run)
    ASSERT_EQ(Run(Cli({"update", "--prog-path", folder, "--yes", "--reinstall"})).exitCode, 0);
  // Three reinstalls each back up the current build, yet only two backups remain, and the checks
  // below show one is still the old installation's.
  EXPECT_EQ(BackupCount(folder), 2u);
  const CliRun listed = Run({"restore", "--prog-path", folder, "--list"});
  EXPECT_TRUE(Has(listed.out, "V12, build 2026-12-10")) << listed.out;
  // The old installation had no record: its backup is the one without a build.
  std::size_t lines = 0, withBuild = 0;
  // Counts newline characters, one per listed backup.
  for (std::size_t at = 0; (at = listed.out.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (std::size_t at = 0; (at = listed.out.find("build 2026-12-10", at)) != std::string::npos; ++at)
    ++withBuild;
  EXPECT_EQ(lines, 2u) << listed.out;
  EXPECT_EQ(withBuild, 1u) << listed.out;
}

// The beta channel's newest build is older than the installed stable one:
// no front calls it an update; named by hand it is a downgrade, refused
// without --allow-downgrade.
TEST_F(Verdict, AnOlderBetaBuildIsNoUpdateAndADowngradeMustBeAllowed) {
  // Trailing slash, so file names can be appended directly.
  const std::string main = tmp / "repo/Quarrix/app/V12/main/";
  // The hotfix package copied under a later date gives a stable build 20261217, newer than the
  // beta's 20261214.
  fs::copy_file(main + "Quarrix_20261210_093000_hotfix_1.zip", main + "Quarrix_20261217.zip");
  Publish(secretKey);
  const std::string folder = tmp / "installs/Quarrix Designer";
  InstallOldQuarrix(folder);
  // With the copy published, the default update installs 20261217.
  ASSERT_EQ(Run(Cli({"update", "--prog-path", folder, "--yes"})).exitCode, 0);
  ASSERT_TRUE(Has(Run({"status", "--prog-path", folder}).out, "Installed: V12, build 2026-12-17"));

  // The beta channel now offers 20261214, older than what is installed.
  Settings("channel = beta\n");
  server.ClearRequests();
  const CliRun check = Run(Cli({"check", "--prog-path", folder}));
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_TRUE(Has(check.out,
                  "Up to date: Quarrix Designer V12, build 2026-12-17 (newer than the build offered, "
                  "V12, build 2026-12-14 (beta))"))
      << check.out;
  const CliRun update = Run(Cli({"update", "--prog-path", folder, "--yes"}));
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_TRUE(
      Has(update.out, "Already up to date: the installed build is newer than Quarrix_20261214_beta_2.zip"))
      << update.out;
  const CliRun window = RunWindow(Window(folder));
  EXPECT_EQ(window.exitCode, 0) << window.err;
  // The window did not download the older beta either.
  EXPECT_FALSE(PackageWasRequested());

  const std::vector<std::string> named = {"--prog-path", folder, "--build", "Quarrix_20261214_beta_2"};
  for (const char* command : {"check", "update"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command, "--yes"};
    // Check is run without `--yes`, so it is removed for that command.
    if (std::string(command) == "check") arguments.pop_back();
    arguments.insert(arguments.end(), named.begin(), named.end());
    const CliRun refused = Run(Cli(arguments));
    // Naming the older build is refused with exit 1 by both commands.
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_TRUE(Has(refused.err,
                    "Quarrix_20261214_beta_2.zip (V12, build 2026-12-14 (beta)) is older than the "
                    "installed build (V12, build 2026-12-17): that is a downgrade."))
        << refused.err;
    EXPECT_TRUE(Has(refused.err, "--allow-downgrade installs it.")) << refused.err;
  }
  EXPECT_FALSE(PackageWasRequested());

  std::vector<std::string> allowed = {"check", "--allow-downgrade"};
  allowed.insert(allowed.end(), named.begin(), named.end());
  const CliRun downgradeCheck = Run(Cli(allowed));
  // With the flag, check offers the downgrade and exits 100, as for an update.
  EXPECT_EQ(downgradeCheck.exitCode, 100) << downgradeCheck.err;
  EXPECT_TRUE(Has(downgradeCheck.out, "Downgrade available: Quarrix Designer V12, build 2026-12-14 (beta)"))
      << downgradeCheck.out;
  // The same arguments reused for update, now confirmed.
  allowed[0] = "update";
  allowed.push_back("--yes");
  const CliRun downgrade = Run(Cli(allowed));
  EXPECT_EQ(downgrade.exitCode, 0) << downgrade.err;
  EXPECT_TRUE(Has(Run({"status", "--prog-path", folder}).out, "Installed: V12, build 2026-12-14 (beta)"));
}

// An interrupted install (its files half there, a staged file beside them)
// as status, check and list find it: each settles it first, so nothing
// mid-job is ever reported; a folder another run still works on is reported
// as such, with nothing shown as installed.
TEST_F(Verdict, StatusCheckAndListSettleAnInterruptedJobFirst) {
  // The state folder under which journals and locks are kept, keyed by folder.
  const std::string state = tmp / "cache/FetchwellV2";
  // Unzips a build into the folder, then writes a journal of an install still applying that lists
  // every created file and folder plus a staged file, and returns the journal's path.
  const auto interruptedInstall = [&](const std::string& folder) -> std::wstring {
    fs::create_directories(folder);
    Unzip("Quarrix/app/V12/main/Quarrix_20261120.zip", folder);
    fw::ApplyJournal journal;
    journal.kind = fw::JournalKind::Install;
    journal.phase = fw::JournalPhase::Applying;
    journal.folder = fw::Utf8ToWide(folder);
    // The recursive iterator yields each folder before its contents; paths are stored relative to
    // the installation folder.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::wstring name = fw::Utf8ToWide(fs::relative(entry.path(), folder).string());
      (entry.is_directory() ? journal.createdFolders : journal.createdFiles).push_back(name);
    }
    const std::string staged = ".fw-0123456789abcdef.tmp";
    WriteFile(folder + "/" + staged, "half");
    journal.stagedFiles = {fw::Utf8ToWide(staged)};
    std::wstring error;
    // The journal path comes from the folder's key, the same scheme the lock path uses below.
    const std::wstring path = fw::JournalPathForKey(fw::Utf8ToWide(state), fw::FolderKey(journal.folder));
    fs::create_directories(fs::path(fw::WideToUtf8(path)).parent_path());
    EXPECT_TRUE(fw::WriteJournal(path, journal, error)) << fw::WideToUtf8(error);
    return path;
  };
  // Each read-only command, the exit code it must give and text it must print.
  const struct {
    const char* command;
    int exitCode;
    const char* says;  // on standard output or error
  } cases[] = {
      {"status", 1, "No program this updater knows is installed in "},
      {"check", 1, "No program is installed there to update"},
      {"list", 0, "Quarrix Designer (--product Quarrix)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string folder = tmp / ("installs/interrupted " + std::string(c.command));
    const std::string journal = fw::WideToUtf8(interruptedInstall(folder));
    std::vector<std::string> arguments = {c.command};
    // `list` takes no folder; it must still settle the interrupted job.
    if (std::string(c.command) != "list") arguments.insert(arguments.end(), {"--prog-path", folder});
    // Status runs without a server; check and list get the server and key.
    const CliRun run = Run(std::string(c.command) == "status" ? arguments : Cli(arguments));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // Each command reports the interrupted install it found.
    EXPECT_TRUE(Has(run.out + run.err, "Interrupted install found: " + folder)) << run.out << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.says)) << run.out << run.err;
    EXPECT_FALSE(Has(run.out, "Quarrix Designer in ")) << run.out;
    // Settling removed the journal and every file the job had created, including the staged one,
    // leaving the folder empty.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::is_empty(folder)) << TreeListing(folder);
  }

  // Another run holds the folder: its job is not settled under it, and
  // neither status nor check reports the half-written folder.
  const std::string busy = tmp / "installs/busy";
  const std::wstring journal = interruptedInstall(busy);
  // The test process itself takes the folder's lock, so the program sees another run holding it.
  fw::FolderLock lock;
  fw::LockHolder holder;
  std::wstring error;
  ASSERT_EQ(lock.Acquire(fw::LockPathForKey(fw::Utf8ToWide(state), fw::FolderKey(fw::Utf8ToWide(busy))),
                         holder, error),
            fw::FolderLock::Result::Acquired)
      << fw::WideToUtf8(error);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"status", "--prog-path", busy}, Cli({"check", "--prog-path", busy})}) {
    SCOPED_TRACE(arguments[0]);
    // Both commands refuse with exit 1 and report nothing as installed.
    const CliRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, busy + ": another Fetchwell run (process ")) << run.err;
    EXPECT_TRUE(Has(run.err, "Nothing is reported as installed until that job has finished.")) << run.err;
    EXPECT_FALSE(Has(run.out, "Quarrix Designer in ")) << run.out;
    // The job under the lock is left unsettled: its journal stays.
    EXPECT_TRUE(fs::exists(fw::WideToUtf8(journal)));
  }
}

}  // namespace
}  // namespace fwtest
