#include "choice/update_verdict.h"

#include <cwctype>
#include <optional>

#include "choice/installed_state.h"
#include "common/text.h"

namespace fw {
namespace {

// The number of a version label ("V12" gives 12); none without digits.
std::optional<long> VersionNumber(const std::wstring& label) {
  std::size_t start = 0;
  while (start < label.size() && !std::iswdigit(label[start])) ++start;
  if (start == label.size()) return std::nullopt;
  long number = 0;
  for (std::size_t i = start; i < label.size() && std::iswdigit(label[i]) && number < 100000; ++i)
    number = number * 10 + (label[i] - L'0');
  return number;
}

BuildOrder Order(int comparison) {
  return comparison < 0 ? BuildOrder::Older : comparison > 0 ? BuildOrder::Newer : BuildOrder::Same;
}

}  // namespace

BuildOrder CompareWithInstalledBuild(const InstalledRecord& record, const ProductInfo& product,
                                     const VersionInfo& version, bool beta, const BuildInfo& build) {
  if (!EqualsIgnoringCase(record.product, product.id)) return BuildOrder::Unknown;
  if (IsInstalledBuild(&record, product, version, beta, build)) return BuildOrder::Same;
  const std::optional<long> installedVersion = VersionNumber(record.version);
  const std::optional<long> offeredVersion = VersionNumber(version.label);
  if (installedVersion && offeredVersion && *installedVersion != *offeredVersion)
    return Order(*offeredVersion < *installedVersion ? -1 : 1);
  // Dates as the names give them ("2026-12-10" or "2026-12-10 09:30:00"):
  // text order is time order, a day without a time counting as its start.
  if (record.buildDate.empty() || build.dateLabel.empty()) return BuildOrder::Unknown;
  if (record.buildDate != build.dateLabel) return Order(build.dateLabel.compare(record.buildDate));
  // One day's builds in the order the server lists a family: by file name.
  if (build.fileName == record.build) return BuildOrder::Same;
  return Order(build.fileName.compare(record.build));
}

JobIntent IntentOf(const InstalledRecord* record, const JobRequest& request) {
  if (request.kind == JobKind::Install) return JobIntent::Install;
  if (record == nullptr) return JobIntent::Update;
  if (CompareWithInstalled(record, request) == InstalledMatch::Same) return JobIntent::Reinstall;
  const BuildOrder order =
      CompareWithInstalledBuild(*record, request.product, request.version, request.beta, request.application);
  // The same build from another channel is no downgrade; other packages make it an update.
  return order == BuildOrder::Older ? JobIntent::Downgrade : JobIntent::Update;
}

UpdateDecision DecideUpdate(const InstalledRecord* record, const JobRequest& request, const UpdateAsk& ask) {
  UpdateDecision decision;
  decision.intent = IntentOf(record, request);
  switch (decision.intent) {
    case JobIntent::Install:
      decision.verdict = UpdateVerdict::Start;
      break;
    case JobIntent::Update:
      decision.verdict =
          request.application.offered || ask.chosenByHand ? UpdateVerdict::Start : UpdateVerdict::NotOffered;
      break;
    case JobIntent::Reinstall:
      decision.verdict = ask.reinstall ? UpdateVerdict::Start : UpdateVerdict::UpToDate;
      break;
    case JobIntent::Downgrade:
      // The newest build offered being older is no reason to act: the
      // installation is newer than anything offered. Named by hand, it is
      // a choice that must be confirmed as a downgrade.
      decision.verdict = ask.allowDowngrade ? UpdateVerdict::Start
                         : ask.chosenByHand ? UpdateVerdict::Refused
                                            : UpdateVerdict::UpToDate;
      break;
  }
  return decision;
}

std::vector<std::wstring> IntentNotes(JobIntent intent, const InstalledRecord* record) {
  if (intent == JobIntent::Reinstall) return {L"This build is installed already; it is installed again."};
  if (intent == JobIntent::Downgrade && record != nullptr) {
    return {L"This is a downgrade: the build is older than the installed one (" +
            InstalledStatusText(*record) + L")."};
  }
  return {};
}

InstalledRecord OfferedRecord(const JobRequest& request) {
  return MakeInstalledRecord(request.product, request.version, request.beta, request.application, {});
}

std::wstring UpToDateText(const InstalledRecord& record, JobIntent intent, const InstalledRecord& offered) {
  std::wstring text = L"Up to date: " + InstalledBuildText(record) + L" is installed.";
  if (intent == JobIntent::Downgrade)
    text += L" The build offered, " + InstalledBuildText(offered) + L", is older.";
  return text;
}

}  // namespace fw
