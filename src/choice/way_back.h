#pragma once
// The way back from a bad installed build (revoked by the publisher or
// marked bad on this machine): which good build the folder returns to and
// how, decided once for every front. Pure functions; safe on any thread.

#include <cstddef>
#include <string>
#include <vector>

#include "jobs/backups.h"
#include "jobs/bad_builds.h"
#include "jobs/installed_record.h"
#include "repo/release_policy.h"
#include "repo/repo_types.h"

namespace fw {

// A backup beside the folder with the record it holds.
struct BackupBuild {
  BackupInfo backup;
  bool hasRecord = false;  // false: the backup's build is not known
  InstalledRecord record;
};

// The backups (newest first) with the records inside them (opens each zip).
std::vector<BackupBuild> ReadBackupBuildRecords(const std::vector<BackupInfo>& backups);

enum class WayBackKind {
  Nothing,        // the installed build is not bad (or not known)
  RestoreBackup,  // bring back the newest backup of a good build: no download
  Download,       // install a good build offered by the server
  NoWay,          // bad, but neither a backup nor an offered build is good
};

struct WayBack {
  WayBackKind kind = WayBackKind::Nothing;
  BadBuild bad;                // what is wrong with the installed build (not for Nothing)
  BackupBuild backup;          // RestoreBackup
  std::size_t buildIndex = 0;  // Download: into the offered builds
  BuildInfo build;             // Download: that build
  std::wstring reason;         // NoWay: why there is none, worded for the user
};

// Decides the way back for the folder's record. `offered` are the builds
// the server lists for the record's version and channel, newest first. A
// backup counts when it holds a known build of the same product that no bad
// build names; the newest such wins. Otherwise the replacement the bad
// build names when it is offered and good, else the newest good offered build.
WayBack DecideWayBack(const InstalledRecord& record, const std::vector<BadBuild>& bads,
                      const std::vector<BackupBuild>& backups, const std::vector<BuildInfo>& offered);

// Whether the offered build is bad for that product, version and channel.
const BadBuild* FindBadOffered(const std::vector<BadBuild>& bads, const std::wstring& product,
                               const std::wstring& versionKey, bool beta, const BuildInfo& build);

// "revoked" or "failedStart", as the JSON output names it.
const char* BadBuildWhyName(BadBuildWhy why);

// The signed release's revocations of application builds as bad builds
// ("PRODUCT/app/VERSION/main|beta/FILE"; the replacement by its file name).
std::vector<BadBuild> RevokedBuilds(const std::vector<Revocation>& revocations);

// "The installed build V12, build 2026-12-01 was revoked: REASON" or "...
// failed to start on this machine: REASON".
std::wstring BadInstalledText(const InstalledRecord& record, const BadBuild& bad);

// What the way back will do: "The way back restores the backup NAME (V12,
// build ...)" / "... downloads BUILD"; for NoWay the reason.
std::wstring WayBackPlanText(const WayBack& way);
// Both, as one line for the log: "The installed build … . The way back … ."
std::wstring WayBackLine(const InstalledRecord& record, const WayBack& way);

// The log line once the folder is back: "returned from revoked build X to Y
// (from the backup)" or "returned from build X that failed to start to Y
// (downloaded)".
std::wstring WayBackDoneText(const BadBuild& bad, const InstalledRecord& from, const InstalledRecord& to,
                             WayBackKind kind);

// "BUILD was revoked by the publisher (REASON)" / "BUILD failed to start on this machine (REASON)".
std::wstring BadOfferedText(const BadBuild& bad);

// The warning when a build marked bad here is chosen by name all the same.
std::wstring ChosenBadBuildText(const BadBuild& bad);

}  // namespace fw
