// status: what the folder's installation record says it holds; no server.

#include <nlohmann/json.hpp>

#include "choice/installed_state.h"
#include "cli/cli_choice.h"
#include "cli/commands.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/installed_record.h"
#include "repo/product_table.h"

namespace fw {

// Text fields are converted to UTF-8, and beta becomes the channel "beta" or "stable". Each
// package keeps its kind, file, size and MD5. WayBackJson uses the same form for the record of a
// backup.
nlohmann::json RecordJson(const InstalledRecord& record) {
  nlohmann::json packages = nlohmann::json::array();
  for (const InstalledPackage& package : record.packages) {
    packages.push_back({{"kind", WideToUtf8(package.kind)},
                        {"file", WideToUtf8(package.fileName)},
                        {"size", package.size},
                        {"md5", WideToUtf8(package.md5)}});
  }
  return {{"product", WideToUtf8(record.product)},      {"version", WideToUtf8(record.version)},
          {"channel", record.beta ? "beta" : "stable"}, {"build", WideToUtf8(record.build)},
          {"buildDate", WideToUtf8(record.buildDate)},  {"packages", packages}};
}

ExitCode RunStatusCommand(const CliOptions& options, CliOutput& output) {
  const std::wstring folder = AbsoluteFolder(options.progPath);
  // A folder mid-job holds neither the old build nor the new one: what a run
  // that died left is settled first, as by every command, and a job that is
  // still unfinished is reported instead of an installation.
  SettleBeforeCommand(output);
  // The early return still emits a status event, with "unfinishedJob" true and "installed" null,
  // so JSON readers see why nothing is reported.
  if (const std::wstring unfinished = UnfinishedJobText(folder); !unfinished.empty()) {
    output.Error(unfinished);
    output.Object({{"event", "status"},
                   {"folder", WideToUtf8(ShowRawBytes(folder))},
                   {"unfinishedJob", true},
                   {"installed", nlohmann::json()}});
    output.Result(ExitCode::Failed, 0, false);
    return ExitCode::Failed;
  }
  const std::vector<ProductInfo> products = BuildProductTable();
  const ProductInfo* found = nullptr;
  // The first product in table order whose program file exists in the folder is taken. The null
  // check keeps later matches from replacing it.
  for (const ProductInfo& product : products) {
    if (found == nullptr && FileExists(JoinPath(folder, product.exeName))) found = &product;
  }
  InstalledRecord record;
  std::wstring recordError;
  const bool hasRecord = ReadInstalledRecord(folder, record, recordError);
  // A record naming a product the table knows overrides the file guess. A record naming an unknown
  // product leaves the guess as it was.
  if (hasRecord) {
    const ProductInfo* named = FindProduct(products, record.product);
    found = named != nullptr ? named : found;
  }
  // Status fails only when there is neither a program file nor a record. A record for an unknown
  // product is still reported, under its escaped product name.
  if (found == nullptr && !hasRecord) {
    output.Error(L"No program this updater knows is installed in " + folder + L".");
    output.Result(ExitCode::Failed, 0, false);
    return ExitCode::Failed;
  }

  // found can be null here only when hasRecord is true, so record.product is filled whenever it is
  // used.
  const std::wstring name = found != nullptr ? found->displayName : EscapeControlCharacters(record.product);
  if (hasRecord) {
    output.Text(name + L" in " + folder);
    output.Text(L"  " + InstalledStatusText(record));
    output.Text(L"  Channel: " + std::wstring(record.beta ? L"beta" : L"stable"));
    output.Text(L"  Build: " + EscapeControlCharacters(record.build));
    for (const InstalledPackage& package : record.packages) {
      output.Text(L"  Package: " + EscapeControlCharacters(package.kind + L" " + package.fileName) + L" (" +
                  FormatSize(package.size) + L", MD5 " + (package.md5.empty() ? L"-" : package.md5) + L")");
    }
  } else {
    output.Text(name + L" in " + folder);
    // The two cases are told apart by recordError alone: empty gives the no-record text, otherwise
    // the reason the record is unusable is shown.
    output.Text(recordError.empty()
                    ? L"  Build not known: the folder has no installation record (installed before Fetchwell "
                      L"kept one)"
                    : L"  Build not known: the installation record cannot be used: " + recordError);
  }
  // A bad build is said on every look at the folder, with the way back update takes.
  const WayBackPlan plan = PlanWayBack(
      nullptr, folder, KnownBadBuilds(options, [&output](const std::wstring& line) { output.Warning(line); }),
      [](const std::wstring&) {});
  // The null client means no server is asked, and the plan's own log lines are dropped. Problems
  // reading the bad-build marks still surface as warnings.
  if (plan.way.kind != WayBackKind::Nothing) {
    output.Text(L"  Bad build: " + BadInstalledText(plan.record, plan.way.bad));
    output.Text(L"  " +
                (plan.way.kind == WayBackKind::NoWay
                     ? std::wstring(L"There is no backup of a good build: fetchwell-cli update goes back by "
                                    L"a download.")
                     : WayBackPlanText(plan.way) + L"; fetchwell-cli update takes it."));
  }
  // "product" is the table id when one was found, else the raw product from the record.
  // "installed" is null without a record, and "badBuild" is null when WayBackJson finds nothing
  // bad.
  output.Object({{"event", "status"},
                 {"folder", WideToUtf8(ShowRawBytes(folder))},
                 {"product", found != nullptr ? WideToUtf8(found->id) : WideToUtf8(record.product)},
                 {"installed", hasRecord ? RecordJson(record) : nlohmann::json()},
                 {"badBuild", WayBackJson(plan)}});
  output.Result(ExitCode::Done, 0, false);
  return ExitCode::Done;
}

}  // namespace fw
