/*
 * Compares a folder's installation record with a requested build, giving Unknown without a record,
 * Same or Different. The product and version are compared ignoring case, while the channel and the
 * file names of the application, resources and ext packages must match exactly. The text helpers
 * word a request the same way a record is worded.
 */
#include "choice/installed_state.h"

#include "common/text.h"

namespace fw {
namespace {

// The version keys are compared when both sides have one; otherwise the labels are compared, so a
// record without a key can still match by label.
bool SameVersion(const InstalledRecord& record, const VersionInfo& version) {
  if (!record.versionKey.empty() && !version.key.empty())
    return EqualsIgnoringCase(record.versionKey, version.key);
  return EqualsIgnoringCase(record.version, version.label);
}

// The record's package of that kind matches the request's (both absent counts).
bool SamePackage(const InstalledRecord& record, const wchar_t* kind, bool requested,
                 const BuildInfo& package) {
  // The loop keeps the last package of that kind, so when a record lists two resources packages,
  // only the later one is compared.
  const InstalledPackage* held = nullptr;
  for (const InstalledPackage& candidate : record.packages) {
    if (candidate.kind == kind) held = &candidate;
  }
  // A package that was not requested matches only when the record holds none of that kind.
  if (!requested) return held == nullptr;
  return held != nullptr && held->fileName == package.fileName;
}

}  // namespace

bool IsInstalledBuild(const InstalledRecord* record, const ProductInfo& product, const VersionInfo& version,
                      bool beta, const BuildInfo& build) {
  return record != nullptr && EqualsIgnoringCase(record->product, product.id) &&
         SameVersion(*record, version) && record->beta == beta && record->build == build.fileName;
}

// Same requires the application build and both optional packages to match, so a request that only
// adds or drops ext comes out as Different.
InstalledMatch CompareWithInstalled(const InstalledRecord* record, const JobRequest& request) {
  if (record == nullptr) return InstalledMatch::Unknown;
  const bool same =
      IsInstalledBuild(record, request.product, request.version, request.beta, request.application) &&
      SamePackage(*record, L"resources", request.hasResources, request.resources) &&
      SamePackage(*record, L"ext", request.hasExt, request.ext);
  return same ? InstalledMatch::Same : InstalledMatch::Different;
}

std::wstring RequestedBuildText(const JobRequest& request) {
  // Builds a throwaway record with no packages only to word the request, so the text matches
  // InstalledBuildText for a real record.
  return InstalledBuildText(
      MakeInstalledRecord(request.product, request.version, request.beta, request.application, {}));
}

std::wstring InstalledStatusText(const InstalledRecord& record) {
  return L"Installed: " + InstalledBuildText(record);
}

}  // namespace fw
