// Package lists, version discovery and the channel lists of one version.

#include <algorithm>

#include "common/text.h"
#include "net/http_client.h"
#include "repo/build_name.h"
#include "repo/product_table.h"
#include "repo/version_folder.h"
#include "repo/zip_name.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

// Ordinal comparison with ASCII letters folded (the C locale's case rule).
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  // Only the shared prefix is compared character by character, so "abc" against "ABCD" ties there
  // and the length rule below decides.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const wchar_t x = FoldAscii(a[i]);
    const wchar_t y = FoldAscii(b[i]);
    // The first differing folded character decides by its code value, with no locale collation.
    if (x != y) return x < y ? -1 : 1;
  }
  // On a tied prefix, equal lengths mean equal and otherwise the shorter string sorts first, e.g.
  // "v1" before "V10".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// The top folder of the path is taken as the product. The generic reason is returned when no
// manifest is loaded, when the manifest is not bound to a repository, or when it does list that
// product, since then only this file is absent. Only a bound manifest that omits the product gets
// the longer reason naming what it publishes.
std::wstring HttpClient::NotInManifestReason(const std::wstring& path) const {
  const std::string product(TopFolderOf(WideToUtf8(path)));
  if (!manifest_ || !manifest_->bound ||
      std::find(manifest_->products.begin(), manifest_->products.end(), product) != manifest_->products.end())
    return L"not named in the signed release manifest";
  std::wstring named;
  // Products are joined with ", ", e.g. "A, B"; an empty list is replaced below by "no product".
  for (const auto& name : manifest_->products) named += (named.empty() ? L"" : L", ") + Utf8ToWide(name);
  return L"the signed release manifest is another repository's: it publishes " +
         (named.empty() ? std::wstring(L"no product") : named) + L", not " + Utf8ToWide(product);
}

// Dereferences manifest_ without a check, so it is called only when a manifest is loaded, as
// ListPackages does. Revocation is tested before rollout, so a revoked build is dropped even when
// a rollout also names it; false tells the caller to leave the build out.
bool HttpClient::ApplyReleasePolicy(BuildInfo& package, std::vector<Revocation>* revoked) const {
  const std::string path = WideToUtf8(package.path);
  if (const auto found = manifest_->revocations.find(path); found != manifest_->revocations.end()) {
    Revocation revocation{package.path, Utf8ToWide(found->second.reason),
                          Utf8ToWide(found->second.replacement)};
    // ReportRelease drops a text it has already reported, so listing the same folder again does
    // not repeat this line.
    ReportRelease(ReleaseFinding::LeftOut, L"Left out " + EscapeControlCharacters(package.path) + L": " +
                                               RevocationText(revocation) + L".");
    // revoked may be null; ReadChannelLists passes a vector only for the application channel
    // listing.
    if (revoked) revoked->push_back(std::move(revocation));
    return false;
  }
  // The share is taken at the manifest's creation time rather than at the current time. Without a
  // machine id the draw is 0 and rank Normal becomes Last, so the build is offered only at full
  // share; rank First is offered it anyway. Builds with no rollout entry keep the fields
  // ParseBuildName gave them.
  if (const auto found = manifest_->rollouts.find(path); found != manifest_->rollouts.end()) {
    package.rolloutPercent = RolloutShareAt(found->second, manifest_->createdUnix);
    package.offered = IsOfferedAt(
        machineId_.empty() ? 0 : RolloutDraw(machineId_, path), package.rolloutPercent,
        machineId_.empty() && rolloutRank_ == RolloutRank::Normal ? RolloutRank::Last : rolloutRank_);
  }
  return true;
}

// packages is cleared first, so a failed folder listing returns false with an empty list.
bool HttpClient::ListPackages(const std::wstring& folderPath, std::vector<BuildInfo>& packages,
                              std::wstring& error, std::vector<Revocation>* revoked) const {
  packages.clear();
  std::vector<FileListEntry> names;
  if (ListFolder(folderPath, names, error) != FetchResult::Ok) return false;
  for (const auto& entry : names) {
    // Only names that look like zip archives become packages; everything else in the folder is
    // skipped silently.
    if (!repo_detail::IsZipName(entry.name)) continue;
    BuildInfo package = ParseBuildName(folderPath, entry.name);
    // A signed release offers only what its manifest names.
    if (manifest_ && !manifest_->files.contains(WideToUtf8(package.path))) {
      // The manifest's file set is keyed by the UTF-8 path below ApplicationUpdate, the same form
      // as package.path.
      ReportRelease(ReleaseFinding::LeftOut, L"Left out " + EscapeControlCharacters(package.path) + L": " +
                                                 NotInManifestReason(package.path) + L".");
      continue;
    }
    // The file-set check runs first, so a file missing from the manifest is reported as not named
    // even if it would also be revoked.
    if (manifest_ && !ApplyReleasePolicy(package, revoked)) continue;
    packages.push_back(std::move(package));
  }
  // Newest first for date-stamped names of one family.
  std::stable_sort(packages.begin(), packages.end(),
                   [](const BuildInfo& a, const BuildInfo& b) { return a.fileName > b.fileName; });
  return true;
}

// A product whose app folder cannot be listed is skipped by the continue before the clear, so it
// keeps its previous versions; listing errors are dropped.
void HttpClient::DiscoverVersions() {
  for (auto& product : products_) {
    std::vector<FileListEntry> names;
    std::wstring ignored;
    if (ListFolder(product.id + L"/app", names, ignored) != FetchResult::Ok) continue;
    std::vector<repo_detail::VersionFolder> folders;
    for (const auto& entry : names) {
      // Names that ParseVersionFolder rejects never become versions.
      if (auto folder = repo_detail::ParseVersionFolder(entry.name)) folders.push_back(*folder);
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const repo_detail::VersionFolder& a, const repo_detail::VersionFolder& b) {
                       // Published folders come before announced ones (trailing underscore), and
                       // each group runs highest number first, e.g. V12, V11, then V13_.
                       if (a.trailingUnderscore != b.trailingUnderscore) return !a.trailingUnderscore;
                       return a.number > b.number;
                     });
    // Cleared only after a successful listing, so this product's list is rebuilt from the folders
    // just parsed.
    product.versions.clear();
    for (const auto& folder : folders) {
      product.versions.push_back(
          MakeVersionInfo(product, folder.name, folder.number, folder.trailingUnderscore));
    }
  }
}

// The version-specific folder PRODUCT/KIND/VERSION is tried first; only when it yields no package
// (none there, or all left out) is the shared PRODUCT/KIND folder listed. An error from the first
// listing returns false without trying the shared one.
bool HttpClient::ListKindPackages(const ProductInfo& product, const VersionInfo& version,
                                  const std::wstring& kind, std::vector<BuildInfo>& packages,
                                  std::wstring& error) const {
  if (!ListPackages(product.id + L"/" + kind + L"/" + version.folder, packages, error)) return false;
  if (packages.empty()) return ListPackages(product.id + L"/" + kind, packages, error);
  return true;
}

bool HttpClient::ReadChannelLists(const ProductInfo& product, const VersionInfo& version,
                                  ReleaseChannel channel, PackageLists& lists, std::wstring& error) const {
  // Reset first so that flags from an earlier call cannot remain after a failure part way through.
  lists = PackageLists{};
  const std::wstring versionBase = product.id + L"/app/" + version.folder + L"/";
  // The channel picks the beta or main folder; this is the only listing that collects revocations.
  if (!ListPackages(versionBase + (channel == ReleaseChannel::Beta ? L"beta" : L"main"), lists.builds, error,
                    &lists.revoked)) {
    return false;
  }
  lists.hasBuilds = !lists.builds.empty();

  std::vector<BuildInfo> found;
  // found is reused for resource and ext; ListPackages clears it first, so the ext result never
  // carries resource entries.
  if (!ListKindPackages(product, version, L"resource", found, error)) return false;
  if (!found.empty()) {
    lists.hasResources = true;
    // front() is the first package after ListPackages' descending file-name sort.
    lists.resources = found.front();
  }
  // Unlike resource and config, ext has no fallback to a folder shared across versions.
  if (!ListPackages(versionBase + L"ext", found, error)) return false;
  if (!found.empty()) {
    lists.hasExt = true;
    lists.ext = found.front();
  }
  if (!ListKindPackages(product, version, L"config", lists.configs, error)) return false;
  // Configs are re-sorted by name ignoring ASCII case, with the file name breaking ties, which
  // replaces ListPackages' descending order.
  std::stable_sort(lists.configs.begin(), lists.configs.end(), [](const BuildInfo& a, const BuildInfo& b) {
    const int byName = CompareNoCase(a.name, b.name);
    return byName != 0 ? byName < 0 : CompareNoCase(a.fileName, b.fileName) < 0;
  });
  return true;
}

}  // namespace fw
