// A release manifest as a hostile server, mirror or CDN may serve it (the
// signature is checked over these very bytes, but a trusted key may also sign
// a manifest that a later reader misreads). Whatever the reader accepts must
// be what the publisher's writer would write again: written back and read
// once more, it is the same manifest.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "signing/release_manifest.h"

namespace {

bool SameEntry(const fw::ManifestEntry& a, const fw::ManifestEntry& b) {
  return a.name == b.name && a.method == b.method && a.crc32 == b.crc32 &&
         a.compressedSize == b.compressedSize && a.size == b.size &&
         a.localHeaderOffset == b.localHeaderOffset && a.sha256 == b.sha256;
}

bool SameFile(const fw::ManifestFile& a, const fw::ManifestFile& b) {
  if (a.size != b.size || a.sha256 != b.sha256 || a.md5 != b.md5 || a.zip.has_value() != b.zip.has_value()) {
    return false;
  }
  if (!a.zip) return true;
  if (a.zip->centralDirectoryOffset != b.zip->centralDirectoryOffset ||
      a.zip->centralDirectorySize != b.zip->centralDirectorySize ||
      a.zip->entries.size() != b.zip->entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.zip->entries.size(); ++i) {
    if (!SameEntry(a.zip->entries[i], b.zip->entries[i])) return false;
  }
  return true;
}

bool SameManifest(const fw::ReleaseManifest& a, const fw::ReleaseManifest& b) {
  if (a.serial != b.serial || a.createdUnix != b.createdUnix || a.expiresUnix != b.expiresUnix ||
      a.files.size() != b.files.size()) {
    return false;
  }
  for (auto i = a.files.begin(), j = b.files.begin(); i != a.files.end(); ++i, ++j) {
    if (i->first != j->first || !SameFile(i->second, j->second)) return false;
  }
  if (a.rollouts.size() != b.rollouts.size() || a.revocations.size() != b.revocations.size()) return false;
  for (auto i = a.rollouts.begin(), j = b.rollouts.begin(); i != a.rollouts.end(); ++i, ++j) {
    if (i->first != j->first || i->second.sharePercent != j->second.sharePercent ||
        i->second.steps.size() != j->second.steps.size())
      return false;
  }
  for (auto i = a.revocations.begin(), j = b.revocations.begin(); i != a.revocations.end(); ++i, ++j) {
    if (i->first != j->first || i->second.reason != j->second.reason ||
        i->second.replacement != j->second.replacement)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fw::ReleaseManifest manifest;
  std::string error;
  if (!fw::ParseReleaseManifest(text, manifest, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  for (const auto& [path, file] : manifest.files) {
    // A path from the manifest is joined to the repository's URL and cache folder.
    FUZZ_CHECK(!path.empty() && path.front() != '/');
    FUZZ_CHECK(("/" + path + "/").find("/../") == std::string::npos);
    FUZZ_CHECK(file.sha256.size() == 64 && file.md5.size() == 32);
  }
  for (const auto& [path, rollout] : manifest.rollouts) {
    // Every share is one a machine can be placed in, and only a listed file is rolled out.
    FUZZ_CHECK(rollout.sharePercent <= fw::kFullShare && manifest.files.contains(path));
    for (const auto& step : rollout.steps) FUZZ_CHECK(step.sharePercent <= fw::kFullShare);
  }
  for (const auto& [path, revocation] : manifest.revocations) {
    FUZZ_CHECK(!revocation.reason.empty() && !manifest.rollouts.contains(path));
    FUZZ_CHECK(revocation.replacement.empty() || manifest.files.contains(revocation.replacement));
  }
  const std::string written = fw::FormatReleaseManifest(manifest);
  fw::ReleaseManifest again;
  FUZZ_CHECK(fw::ParseReleaseManifest(written, again, error));
  FUZZ_CHECK(SameManifest(manifest, again));
  FUZZ_CHECK(fw::FormatReleaseManifest(again) == written);
  static_cast<void>(fw::ReleaseManifestComment(manifest));
  return 0;
}
