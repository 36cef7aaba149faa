// A signed release's rollouts and revocations as every front follows them:
// a build not yet offered to this machine is no update for check, update or
// -auto, is listed as such and installs when named; a revoked build is never
// offered, and refused when named, with its reason and replacement.
#include <filesystem>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_program_fixture.h"
#include "repo_server/publish.h"
#include "signing/minisign.h"

namespace fwtest {
namespace {

namespace fs = std::filesystem;

// Substring test used by every check on program output.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns the first line's object whose "event" matches; lines that are not JSON are skipped, and
// no match gives a null value.
nlohmann::json Event(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded() && event.is_object() && event["event"] == name) return event;
  }
  return {};
}

// The hotfix's path in the repository, used as the key into `rollouts` and `revocations`;
// `kHotfixName` is its build name without ".zip", as `--build` takes it.
constexpr const char* kHotfix = "Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip";
constexpr const char* kHotfixName = "Quarrix_20261210_093000_hotfix_1";

class Rollout : public CliProgram {
 protected:
  // `InitSigning` must succeed before keys are made; each test signs with a fresh key pair, and
  // only the public half is written where `--trusted-key` points.
  void SetUp() override {
    CliProgram::SetUp();
    ASSERT_TRUE(fw::InitSigning());
    fw::GenerateKeyPair(publicKey, secretKey);
    WriteFile(keyFile, fw::FormatPublicKey(publicKey));
  }
  // Republishes the repository signed with this test's key; `change` edits the release manifest
  // before signing, and the policy always accepts, ignoring its other arguments.
  void Publish(const std::function<void(fw::ReleaseManifest&)>& change) {
    fw::PublishReport report;
    std::string error;
    ASSERT_TRUE(fw::PublishRepository({.root = tmp / "repo",
                                       .signingKey = &secretKey,
                                       .changePolicy =
                                           [&](fw::ReleaseManifest& release, std::int64_t, std::string&) {
                                             change(release);
                                             return true;
                                           }},
                                      report, error))
        << error;
  }
  // Appends the server and trusted key to any command; the vector is taken by value, so callers
  // can pass a braced list.
  std::vector<std::string> Cli(std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--server", Url(), "--trusted-key", keyFile});
    return arguments;
  }
  // The window program's unattended mode, with its self-update turned off, against the same server
  // and key.
  CliRun Auto(const std::string& programFolder) {
    return RunWindow({"-server=" + Url(), "-prog_path=" + programFolder, "-auto", "-no_selfupdate",
                      "-trusted_key=" + keyFile});
  }
  // Any request whose target ends in ".zip" counts as a package download; tests clear the server's
  // request log before the part they check.
  bool PackageWasRequested() const {
    for (const fw::RequestRecord& request : server.Requests()) {
      if (request.target.ends_with(".zip")) return true;
    }
    return false;
  }
  // Later runs read this settings file through `FETCHWELL_CONFIG`; `Settings("")` leaves an empty
  // file still in effect.
  void Settings(const std::string& text) {
    WriteFile(tmp / "etc/fetchwell.conf", text);
    extraEnvironment = {"FETCHWELL_CONFIG=" + (tmp / "etc/fetchwell.conf")};
  }

  fw::PublicKey publicKey;
  fw::SecretKey secretKey;
  // Initialised from the base fixture's `tmp` when the object is built, before `SetUp` runs.
  std::string keyFile = tmp / "keys/release.pub";
  std::string folder = tmp / "installs/Quarrix Designer";
};

TEST_F(Rollout, ABuildNotYetOfferedHereIsNoUpdateButInstallsWhenNamed) {
  // A signed release with no rollouts or revocations, so the setup update below can run.
  Publish([](fw::ReleaseManifest&) {});
  InstallOldQuarrix(folder);
  // Starts from the older build 20261201, so the hotfix is the newer build that the rollout holds
  // back.
  ASSERT_EQ(Run(Cli({"update", "--prog-path", folder, "--build", "Quarrix_20261201", "--yes"})).exitCode, 0);
  // A rollout of 0 %, as the messages below show, so no machine is offered the hotfix yet.
  Publish([](fw::ReleaseManifest& release) { release.rollouts[kHotfix] = {0, {}}; });
  // Only requests made from here on are checked by `PackageWasRequested`.
  server.ClearRequests();

  const CliRun check = Run(Cli({"check", "--prog-path", folder, "--json"}));
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const nlohmann::json verdict = Event(check.out, "check");
  // The verdict is "upToDate" even though a newer build exists, and `notYetOffered` names that
  // build and its percentage.
  EXPECT_EQ(verdict["verdict"], "upToDate") << check.out;
  EXPECT_EQ(verdict["notYetOffered"]["fileName"], std::string(kHotfixName) + ".zip") << check.out;
  EXPECT_EQ(verdict["notYetOffered"]["rolloutPercent"], 0) << check.out;
  const CliRun text = Run(Cli({"check", "--prog-path", folder}));
  EXPECT_TRUE(Has(text.out,
                  "Quarrix_20261210_093000_hotfix_1.zip is being rolled out (0 %), not yet for this machine"))
      << text.out;
  const CliRun update = Run(Cli({"update", "--prog-path", folder, "--yes"}));
  // Update finds nothing to do, exits 0 and says how to install the held-back build.
  EXPECT_EQ(update.exitCode, 0);
  EXPECT_TRUE(Has(update.out,
                  "Quarrix_20261210_093000_hotfix_1.zip is being rolled out (0 %), not yet for this "
                  "machine; naming it with --build installs it."))
      << update.out;
  const CliRun window = Auto(folder);
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_TRUE(Has(LogText(), "is being rolled out (0 %), not yet for this machine.")) << LogText();
  // Neither check, update nor `-auto` downloaded a package.
  EXPECT_FALSE(PackageWasRequested());

  const CliRun list = Run(Cli({"list", "--product", "Quarrix"}));
  EXPECT_TRUE(Has(list.out,
                  "Quarrix_20261210_093000_hotfix_1.zip  (being rolled out (0 %), not yet for this machine)"))
      << list.out;
  // The installed 20261201 is the newest build this machine is offered.
  EXPECT_TRUE(Has(list.out, "Quarrix_20261201.zip  (newest)")) << list.out;

  // Put first by the settings file, the machine is offered it at once.
  Settings("rollout = first\n");
  // With `rollout = first`, check reports an update (exit 100, as in the good case of the verdict
  // tests).
  EXPECT_EQ(Run(Cli({"check", "--prog-path", folder})).exitCode, 100);
  // Back to an empty settings file, so later runs see the 0 % rollout again.
  Settings("");
  // Named by hand, it installs.
  ASSERT_EQ(Run(Cli({"update", "--prog-path", folder, "--build", kHotfixName, "--yes"})).exitCode, 0);
  // Status reads the local record and needs no server.
  EXPECT_TRUE(Has(Run({"status", "--prog-path", folder}).out, "Installed: V12, build 2026-12-10"));

  // No build newer than the installed one offered here: nothing to do, and the JSON says why.
  ASSERT_EQ(
      Run(Cli({"update", "--prog-path", folder, "--build", "Quarrix_20261120", "--yes", "--allow-downgrade"}))
          .exitCode,
      0);
  // Every V12 main build is now at 0 %, so none is offered to this machine.
  Publish([](fw::ReleaseManifest& release) {
    release.rollouts[kHotfix] = {0, {}};
    release.rollouts["Quarrix/app/V12/main/Quarrix_20261201.zip"] = {0, {}};
    release.rollouts["Quarrix/app/V12/main/Quarrix_20261120.zip"] = {0, {}};
  });
  const CliRun none = Run(Cli({"check", "--prog-path", folder, "--json"}));
  EXPECT_EQ(none.exitCode, 0) << none.out << none.err;
  // "notOffered" is a verdict of its own, distinct from "upToDate".
  EXPECT_EQ(Event(none.out, "check")["verdict"], "notOffered") << none.out;
}

TEST_F(Rollout, ARevokedBuildIsNeverOfferedAndRefusedWhenNamed) {
  Publish([](fw::ReleaseManifest& release) {
    // A revocation holds the reason and the path of the build to use instead.
    release.revocations[kHotfix] = {"corrupts drawings on save", "Quarrix/app/V12/main/Quarrix_20261201.zip"};
  });
  InstallOldQuarrix(folder);
  const std::string before = TreeListing(folder);
  // The reason text as both refusal and list show it, built from both revocation fields.
  const std::string reason = "revoked: corrupts drawings on save; use Quarrix_20261201.zip instead";

  const CliRun check = Run(Cli({"check", "--prog-path", folder, "--json"}));
  // Check still reports an update, but offers the replacement rather than the newer, revoked
  // hotfix.
  EXPECT_EQ(check.exitCode, 100) << check.err;
  EXPECT_EQ(Event(check.out, "check")["offered"]["build"], "Quarrix_20261201.zip") << check.out;
  const CliRun named = Run(Cli({"update", "--prog-path", folder, "--build", kHotfixName, "--yes"}));
  // Naming the revoked build exits 1, quoting the reason and the replacement.
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_TRUE(Has(named.err, "Quarrix_20261210_093000_hotfix_1.zip of Quarrix Designer V12 is " + reason))
      << named.err;
  EXPECT_FALSE(PackageWasRequested());
  // The refusal came before any download and left the tree as it was.
  EXPECT_EQ(TreeListing(folder), before);

  const CliRun list = Run(Cli({"list", "--product", "Quarrix", "--json"}));
  bool listed = false;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event["event"] == "version" && event["version"] == "V12") {
      // The revoked build is reported under `revoked` with its reason and is left out of V12's
      // `builds`.
      ASSERT_EQ(event["stable"]["revoked"].size(), 1u) << line;
      EXPECT_EQ(event["stable"]["revoked"][0]["reason"], "corrupts drawings on save");
      for (const auto& build : event["stable"]["builds"]) EXPECT_NE(build["path"], kHotfix);
      listed = true;
    }
  }
  // Fails if V12 never appeared, which would otherwise skip the checks in the loop.
  EXPECT_TRUE(listed) << list.out;
  EXPECT_TRUE(Has(Run(Cli({"list", "--product", "Quarrix"})).out,
                  "Quarrix_20261210_093000_hotfix_1.zip  (" + reason + ")"));

  // `-auto` installs the replacement, not the revoked build.
  const CliRun window = Auto(folder);
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_TRUE(Has(Run({"status", "--prog-path", folder}).out, "Installed: V12, build 2026-12-01"));
}

// The way back from a build the signed release revokes after it was
// installed: check says so, and update returns to the backup the update to
// it made, without a package request.
TEST_F(Rollout, AnInstallationOnARevokedBuildReturnsToItsBackupWithoutADownload) {
  Publish([](fw::ReleaseManifest&) {});
  const std::string other = tmp / "installs/Quarrix Lab";
  // Two folders go the same way, one for the command line and one for `-auto`, so each can be
  // tested on its own.
  for (const std::string& each : {folder, other}) {
    InstallOldQuarrix(each);
    // Updating first to 20261201 and then to the hotfix leaves a backup of 20261201, which is the
    // way back used below.
    ASSERT_EQ(Run(Cli({"update", "--prog-path", each, "--build", "Quarrix_20261201", "--yes"})).exitCode, 0);
    ASSERT_EQ(Run(Cli({"update", "--prog-path", each, "--yes"})).exitCode, 0);
    ASSERT_TRUE(Has(ReadFile(each + "/.fetchwell-installed"), kHotfixName));
  }
  // The hotfix is revoked only after both folders run it.
  Publish([](fw::ReleaseManifest& release) {
    release.revocations[kHotfix] = {"corrupts drawings on save", "Quarrix/app/V12/main/Quarrix_20261201.zip"};
  });
  // From here on no package may be requested, by either the command line or `-auto`.
  server.ClearRequests();

  const CliRun check = Run(Cli({"check", "--prog-path", folder, "--json"}));
  EXPECT_EQ(check.exitCode, 100) << check.err;
  const nlohmann::json verdict = Event(check.out, "check");
  // The verdict names the bad build, why and the reason, and says the way back is from a backup.
  EXPECT_EQ(verdict["badBuild"]["why"], "revoked") << check.out;
  EXPECT_EQ(verdict["badBuild"]["reason"], "corrupts drawings on save");
  EXPECT_EQ(verdict["badBuild"]["wayBack"]["by"], "backup");

  const CliRun update = Run(Cli({"update", "--prog-path", folder, "--yes"}));
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_TRUE(Has(Run({"status", "--prog-path", folder}).out, "Installed: V12, build 2026-12-01"));
  // The return came from the backup alone.
  EXPECT_FALSE(PackageWasRequested());
  EXPECT_TRUE(Has(LogText(),
                  "Returned from revoked build V12, build 2026-12-10 to V12, build 2026-12-01 (from "
                  "the backup)"))
      << LogText();
  // Back on a good build, nothing more to do.
  EXPECT_EQ(Run(Cli({"check", "--prog-path", folder})).exitCode, 0);

  // The window's -auto takes the same way back.
  const CliRun window = Auto(other);
  // Requests were cleared only before the command-line part, so this check covers the `-auto` run
  // as well.
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_TRUE(Has(Run({"status", "--prog-path", other}).out, "Installed: V12, build 2026-12-01"));
  EXPECT_FALSE(PackageWasRequested());
}

}  // namespace
}  // namespace fwtest
