// update's way back from a bad installed build: the newest backup of a good
// build restored, or a good build downloaded.

#include <nlohmann/json.hpp>

#include "choice/restore_choice.h"
#include "cli/cli_choice.h"
#include "cli/commands.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/backups.h"
#include "repo/product_table.h"

namespace fw {

// Bad builds come from three sources, in order: the revoked builds in the options, the server's
// revocations when a client is given, then the marks kept in the user state folder. Entries that
// appear in more than one source are kept as often as they appear.
std::vector<BadBuild> KnownBadBuilds(const CliOptions& options,
                                     const std::function<void(const std::wstring&)>& log,
                                     const HttpClient* client) {
  std::vector<BadBuild> bads = options.revokedBuilds;
  if (client != nullptr) {
    const std::vector<BadBuild> revoked = RevokedBuilds(client->Revocations());
    bads.insert(bads.end(), revoked.begin(), revoked.end());
  }
  const std::vector<BadBuild> marks = ReadBadBuildMarks(GetUserStateFolder(), log);
  bads.insert(bads.end(), marks.begin(), marks.end());
  return bads;
}

WayBackPlan PlanWayBack(const HttpClient* client, const std::wstring& folder,
                        const std::vector<BadBuild>& bads,
                        const std::function<void(const std::wstring&)>& log) {
  WayBackPlan plan;
  std::wstring error;
  plan.hasRecord = ReadInstalledRecord(folder, plan.record, error);
  // Without a record, or when the installed build is not among the bad ones, the plan returns with
  // its way untouched.
  if (!plan.hasRecord || FindBadBuild(bads, plan.record) == nullptr) return plan;
  // Backups are weighed first, so the server is asked only when DecideWayBack finds no way among
  // them.
  const std::vector<BackupBuild> backups = ReadBackupBuildRecords(ListBackups(folder));
  plan.way = DecideWayBack(plan.record, bads, backups, {});
  if (plan.way.kind != WayBackKind::NoWay) return plan;
  // Callers with no client, such as status, get a reason that says the server was not consulted.
  if (client == nullptr) {
    plan.way.reason = L"there is no backup of a good build, and the server was not asked for one";
    return plan;
  }
  // No backup serves: what the server offers for the installed version and channel.
  const ProductInfo* product = FindProduct(client->Products(), plan.record.product);
  const VersionInfo* version = nullptr;
  if (product != nullptr) {
    for (const VersionInfo& candidate : product->versions) {
      // The version is matched by the record's versionKey. An unknown product or version leaves
      // version null, so no list is read.
      if (candidate.key == plan.record.versionKey) version = &candidate;
    }
  }
  PackageLists lists;
  if (version != nullptr &&
      !client->ReadChannelLists(*product, *version,
                                plan.record.beta ? ReleaseChannel::Beta : ReleaseChannel::Stable, lists,
                                error)) {
    // A failed read is only logged, and planning goes on with whatever lists holds.
    log(L"Could not read the list: " + error);
  }
  plan.offered = lists.builds;
  // DecideWayBack is asked again with the same backups plus the offered builds, which may be none.
  plan.way = DecideWayBack(plan.record, bads, backups, plan.offered);
  return plan;
}

nlohmann::json WayBackJson(const WayBackPlan& plan) {
  // Returning null here is what makes the "badBuild" field null when the installed build is not
  // bad.
  if (plan.way.kind == WayBackKind::Nothing) return nullptr;
  nlohmann::json json = {{"why", BadBuildWhyName(plan.way.bad.why)},
                         {"reason", WideToUtf8(plan.way.bad.reason)},
                         {"replacement", WideToUtf8(plan.way.bad.replacement)}};
  switch (plan.way.kind) {
    case WayBackKind::RestoreBackup:
      json["wayBack"] = {{"by", "backup"},
                         {"backup", WideToUtf8(plan.way.backup.backup.name)},
                         {"to", RecordJson(plan.way.backup.record)}};
      break;
    case WayBackKind::Download:
      json["wayBack"] = {{"by", "download"}, {"build", WideToUtf8(plan.way.build.fileName)}};
      break;
    // Every kind besides the two handled above, including NoWay, is shown as "none" with the
    // plan's reason.
    default:
      json["wayBack"] = {{"by", "none"}, {"reason", WideToUtf8(plan.way.reason)}};
      break;
  }
  return json;
}

ExitCode RunWayBackRestore(const WayBackPlan& plan, const CliOptions& options, CliOutput& output,
                           CommandControl& control) {
  const std::wstring folder = AbsoluteFolder(options.progPath);
  const std::vector<ProductInfo> products = BuildProductTable();
  const ProductInfo* product = FindProduct(products, plan.record.product);
  // When the record's product is not in the table, the backup itself is asked which program it
  // holds.
  if (product == nullptr) product = ProductOfBackup(products, folder, plan.way.backup.backup.path);
  if (product == nullptr) {
    output.Error(L"Cannot tell which program " + folder + L" holds; the way back is not taken.");
    return ExitCode::Failed;
  }
  output.Log(L"");
  std::int32_t warnings = 0;
  const ExitCode code = RunRestoreJob(MakeRestoreRequest(*product, folder, plan.way.backup.backup), options,
                                      output, control, warnings);
  // DoneWithWarnings counts as done, just as Done does. Any other code gets neither message and is
  // passed back unchanged.
  if (code == ExitCode::Failed)
    output.Error(L"the way back from the bad build did not complete; the folder holds the bad build still");
  if (code == ExitCode::Done || code == ExitCode::DoneWithWarnings)
    output.Log(
        WayBackDoneText(plan.way.bad, plan.record, plan.way.backup.record, WayBackKind::RestoreBackup));
  return code;
}

}  // namespace fw
