/*
 * Decides how a folder holding a bad build gets back to a good one, and words the result for the
 * log and the user. Backup records are read first, then DecideWayBack tries, in this order, a good
 * backup, the replacement the bad entry names, and any good offered build, else it reports that
 * there is no way. Every goodness test goes through FindBadBuild, with offered builds turned into
 * records by SameLineRecord. RevokedBuilds turns the publisher's revocations into bad-build
 * entries.
 */
#include "choice/way_back.h"

#include <optional>

#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// The record a build of the same product, version and channel would leave.
InstalledRecord SameLineRecord(const InstalledRecord& record, const BuildInfo& build) {
  // Product, version, version key and channel are copied from the installed record, so an offered
  // build is checked against bad entries for the same line; only its file name and date differ.
  InstalledRecord offered;
  offered.product = record.product;
  offered.version = record.version;
  offered.versionKey = record.versionKey;
  offered.beta = record.beta;
  offered.build = build.fileName;
  offered.buildDate = build.dateLabel;
  return offered;
}

// A backup without a readable record is never good, because its build cannot be checked. The
// product is compared without regard to case, and any bad entry matching the backup's record rules
// it out.
bool IsGoodBackup(const BackupBuild& backup, const InstalledRecord& record,
                  const std::vector<BadBuild>& bads) {
  return backup.hasRecord && ToLower(backup.record.product) == ToLower(record.product) &&
         FindBadBuild(bads, backup.record) == nullptr;
}

// The offered build the bad one names as its replacement, when it is there and good.
std::optional<std::size_t> GoodReplacement(const InstalledRecord& record, const BadBuild& bad,
                                           const std::vector<BadBuild>& bads,
                                           const std::vector<BuildInfo>& offered) {
  // With no replacement named, DecideWayBack falls through to the first good offered build.
  if (bad.replacement.empty()) return std::nullopt;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    // File names are compared without regard to case. The first offered build with that name is
    // returned only when no bad entry names it, so a replacement that is itself bad is skipped.
    if (ToLower(offered[i].fileName) == ToLower(bad.replacement) &&
        FindBadBuild(bads, SameLineRecord(record, offered[i])) == nullptr)
      return i;
  }
  return std::nullopt;
}

}  // namespace

// Gives one entry per backup, in the order given, so a newest-first list stays newest first. A
// backup whose record cannot be read keeps its own build text and key, with hasRecord false.
std::vector<BackupBuild> ReadBackupBuildRecords(const std::vector<BackupInfo>& backups) {
  std::vector<BackupBuild> builds;
  for (const BackupInfo& backup : backups) {
    BackupBuild& build = builds.emplace_back();
    build.backup = backup;
    build.hasRecord = ReadBackupRecord(backup.path, build.record);
    if (build.hasRecord) {
      // The build text and key shown for the backup are replaced with those derived from the
      // record it holds.
      build.backup.build = InstalledBuildText(build.record);
      build.backup.buildKey = InstalledBuildKey(build.record);
    }
  }
  return builds;
}

WayBack DecideWayBack(const InstalledRecord& record, const std::vector<BadBuild>& bads,
                      const std::vector<BackupBuild>& backups, const std::vector<BuildInfo>& offered) {
  WayBack way;
  // A build that no bad entry names gets the default WayBack, whose kind is Nothing.
  const BadBuild* bad = FindBadBuild(bads, record);
  if (bad == nullptr) return way;
  way.bad = *bad;
  // The first good backup wins, and a restore is preferred to any download. With the list newest
  // first, that is the newest good backup.
  for (const BackupBuild& backup : backups) {
    if (IsGoodBackup(backup, record, bads)) {
      way.kind = WayBackKind::RestoreBackup;
      way.backup = backup;
      return way;
    }
  }
  // The replacement is used only when it is both offered and not bad itself.
  if (const auto replacement = GoodReplacement(record, *bad, bads, offered)) {
    way.kind = WayBackKind::Download;
    way.buildIndex = *replacement;
    way.build = offered[*replacement];
    return way;
  }
  // Otherwise the first offered build that no bad entry names is taken. For example, with offered
  // builds [B3 (bad), B2, B1], buildIndex is 1 and build is B2.
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (FindBadBuild(bads, SameLineRecord(record, offered[i])) == nullptr) {
      way.kind = WayBackKind::Download;
      way.buildIndex = i;
      way.build = offered[i];
      return way;
    }
  }
  way.kind = WayBackKind::NoWay;
  // The reason tells an empty list from a list in which every build is bad.
  way.reason = offered.empty() ? L"there is no backup of a good build, and the server offers no build"
                               : L"there is no backup of a good build, and every build the server offers is "
                                 L"revoked or marked bad";
  return way;
}

// Only product, version key, channel and file name are filled in; the version label and build date
// stay empty.
const BadBuild* FindBadOffered(const std::vector<BadBuild>& bads, const std::wstring& product,
                               const std::wstring& versionKey, bool beta, const BuildInfo& build) {
  InstalledRecord record;
  record.product = product;
  record.versionKey = versionKey;
  record.beta = beta;
  record.build = build.fileName;
  return FindBadBuild(bads, record);
}

// A revocation whose path does not parse is skipped without notice. The version folder is
// lower-cased. The replacement is cut down to its file name, so GoodReplacement can match it
// against offered file names.
std::vector<BadBuild> RevokedBuilds(const std::vector<Revocation>& revocations) {
  std::vector<BadBuild> bads;
  for (const Revocation& revocation : revocations) {
    ApplicationBuildParts parts;
    if (!ParseApplicationBuildPath(revocation.path, parts)) continue;
    BadBuild bad;
    bad.product = parts.product;
    bad.versionKey = ToLowerAscii(parts.versionFolder);
    bad.beta = parts.beta;
    bad.build = parts.fileName;
    bad.reason = revocation.reason;
    bad.replacement = GetFileNamePart(revocation.replacement);
    bad.why = BadBuildWhy::Revoked;
    bads.push_back(std::move(bad));
  }
  return bads;
}

// Any value other than Revoked gives "failedStart".
const char* BadBuildWhyName(BadBuildWhy why) {
  return why == BadBuildWhy::Revoked ? "revoked" : "failedStart";
}

// The reason is added only when it is not empty, with its control characters escaped.
std::wstring BadInstalledText(const InstalledRecord& record, const BadBuild& bad) {
  const std::wstring what = bad.why == BadBuildWhy::Revoked ? L" was revoked by the publisher"
                                                            : L" failed to start on this machine";
  std::wstring text = L"The installed build " + InstalledBuildText(record) + what;
  if (!bad.reason.empty()) text += L": " + EscapeControlCharacters(bad.reason);
  return text;
}

std::wstring WayBackLine(const InstalledRecord& record, const WayBack& way) {
  return BadInstalledText(record, way.bad) + L". " + WayBackPlanText(way) + L".";
}

// Nothing gives empty text. NoWay leaves the switch and reaches the shared line after it.
std::wstring WayBackPlanText(const WayBack& way) {
  switch (way.kind) {
    case WayBackKind::Nothing:
      return {};
    case WayBackKind::RestoreBackup:
      return L"The way back restores the backup " + EscapeControlCharacters(way.backup.backup.name) + L" (" +
             InstalledBuildText(way.backup.record) + L"), without a download";
    case WayBackKind::Download:
      return L"The way back downloads " + EscapeControlCharacters(way.build.fileName);
    case WayBackKind::NoWay:
      break;
  }
  return L"There is no way back: " + way.reason;
}

// Any kind other than RestoreBackup is worded as downloaded.
std::wstring WayBackDoneText(const BadBuild& bad, const InstalledRecord& from, const InstalledRecord& to,
                             WayBackKind kind) {
  const std::wstring build = InstalledBuildText(from);
  const std::wstring left = bad.why == BadBuildWhy::Revoked ? L"revoked build " + build
                                                            : L"build " + build + L" that failed to start";
  return L"Returned from " + left + L" to " + InstalledBuildText(to) +
         (kind == WayBackKind::RestoreBackup ? L" (from the backup)" : L" (downloaded)");
}

std::wstring BadOfferedText(const BadBuild& bad) {
  const std::wstring what = bad.why == BadBuildWhy::Revoked ? L" was revoked by the publisher"
                                                            : L" failed to start on this machine";
  std::wstring text = EscapeControlCharacters(bad.build) + what;
  if (!bad.reason.empty()) text += L" (" + EscapeControlCharacters(bad.reason) + L")";
  return text;
}

std::wstring ChosenBadBuildText(const BadBuild& bad) {
  return L"Warning: " + BadOfferedText(bad) + L"; it is installed because it was named by hand.";
}

}  // namespace fw
