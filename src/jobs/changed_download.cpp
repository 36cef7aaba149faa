// An update's package fetched as only the entries that changed: the plan,
// the range requests, the rebuilt package or the zip of the entries to
// install, and the checks. Anything that does not hold falls back to the
// whole download, with the reason in the log.

#include <algorithm>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/fs_path.h"
#include "common/paths.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "jobs/changed_entries.h"
#include "jobs/changed_staging.h"
#include "jobs/installed_record.h"
#include "jobs/update_job.h"
#include "signing/release_manifest.h"

#include <fstream>

namespace fw {
namespace {

// Ranges closer than this are fetched as one: a request costs more than a few kilobytes.
constexpr std::uint64_t kMergeGapBytes = 16384;
// The most ranges one package is fetched in.
constexpr std::size_t kMostRanges = 1024;
// Past this share of the package, the whole download is as quick and simpler.
constexpr double kMostShareFetched = 0.9;
// The zip packages are put together without Zip64 records.
constexpr std::uint64_t kMostPackageBytes = 0xFFFFFFFFull - 1;

struct Fallback {
  std::wstring reason;
};

// The previous package of the same kind, when the cache holds it whole and the manifest describes it.
// A build the signed release revokes is no base: its entries are what the publisher took back.
std::optional<CachedPackage> FindCachedPrevious(
    const ReleaseManifest& manifest, bool verified, const std::wstring& folder, const std::wstring& kind,
    const std::wstring& newPath, const std::function<std::wstring(const std::wstring&)>& cachedPath) {
  InstalledRecord record;
  std::wstring error;
  if (!ReadInstalledRecord(folder, record, error)) return std::nullopt;
  for (const InstalledPackage& installed : record.packages) {
    if (installed.kind != kind) continue;
    for (const auto& [path, file] : manifest.files) {
      const std::wstring widePath = Utf8ToWide(path);
      if (!file.zip || widePath == newPath || (verified && manifest.revocations.contains(path)) ||
          GetFileNamePart(widePath) != installed.fileName || Utf8ToWide(file.md5) != installed.md5)
        continue;
      const std::wstring local = cachedPath(widePath);
      if (!local.empty() && GetFileSizeNoFollow(local) == file.size) return CachedPackage{local, &file};
    }
  }
  return std::nullopt;
}

// What extraction would make of each entry: the central directory alone,
// read as an archive, gives the names, times and modes exactly as it does.
bool ReadEntryFacts(const std::wstring& scratchPath, const std::string& central, std::size_t count,
                    std::vector<EntryFacts>& facts, std::wstring& reason) {
  std::string end;
  std::uint32_t code = 0;
  if (!PlainEndRecords(count, 0, central.size(), end) ||
      !WriteFileReplacing(scratchPath, central + end, 0600, code)) {
    reason = L"the central directory could not be read";
    return false;
  }
  ZipReader reader;
  std::wstring error;
  const bool opened = OpenZipReader(scratchPath, reader, error);
  for (std::uint64_t i = 0; opened && i < reader.EntryCount(); ++i) {
    ZipEntryInfo info;
    if (!StatZipEntry(reader, i, info)) break;
    facts.push_back({ZipEntryName(info), info.isDirectory, info.isSymlink, info.unixMode, info.modifiedTime});
  }
  reader.Close();
  RemoveFile(scratchPath);
  if (facts.size() != count) {
    reason = L"the central directory could not be read" + (error.empty() ? L"" : L": " + error);
    return false;
  }
  return true;
}

}  // namespace

UpdateJob::ChangedDownload UpdateJob::DownloadChangedEntries(BuildInfo& package, const std::wstring& label,
                                                             std::wstring& localPath, StagedNames& staged) {
  const std::uint64_t startMs = NowMs();
  const auto fallBack = [&](const std::wstring& reason) {
    sink->OnLog(L"  Downloading the whole package: " + EscapeControlCharacters(reason) + L".");
    return ChangedDownload::FullDownload;
  };

  // The entry table: from the signed release, or as published, matched to the server's MD5 sum.
  const ReleaseManifest* manifest = client->VerifiedManifest();
  std::wstring error;
  if (!manifest) {
    if (!publishedManifest_ && publishedManifestError_.empty()) {
      auto published = std::make_shared<ReleaseManifest>();
      const FetchResult fetched = client->FetchPublishedManifest(*published, error);
      if (fetched == FetchResult::Ok) {
        publishedManifest_ = std::move(published);
      } else {
        publishedManifestError_ = fetched == FetchResult::NotFound
                                      ? L"no release manifest is published"
                                      : L"the release manifest could not be read (" + error + L")";
      }
    }
    if (!publishedManifest_) return fallBack(publishedManifestError_);
    manifest = publishedManifest_.get();
  }
  const auto named = manifest->files.find(WideToUtf8(package.path));
  if (named == manifest->files.end() || !named->second.zip)
    return fallBack(L"the release manifest does not describe the package's entries");
  const ManifestFile& file = named->second;
  if (GetFileSizeNoFollow(localPath) == file.size) return ChangedDownload::FullDownload;  // already here
  std::wstring serverMd5;
  if (client->GetServerMd5(client->CurrentServer(), package, serverMd5, error) != FetchResult::Ok)
    return fallBack(L"the server's MD5 sum could not be read (" + error + L")");
  if (WideToUtf8(serverMd5) != file.md5)
    return fallBack(L"the release manifest's MD5 sum differs from the server's");
  if (file.size > kMostPackageBytes || file.zip->entries.size() >= 0xFFFF)
    return fallBack(L"the package is too large to be put together from its entries");

  const std::wstring url = CurrentPackageUrl(package);
  // The central directory and end records: what the plan and the rebuilt package need.
  const std::uint64_t centralOffset = file.zip->centralDirectoryOffset;
  std::string centralAndEnd;
  HttpClient::RangeAnswer answer{};
  const FetchResult centralFetched = client->FetchRanges(
      url, {{centralOffset, file.size - centralOffset}}, file.size,
      [&](std::uint64_t, const char* data, std::size_t size) {
        centralAndEnd.append(data, size);
        return !cancelRequested.load();
      },
      answer, error);
  if (centralFetched == FetchResult::Cancelled) return ChangedDownload::Cancelled;
  const auto rangeFailure = [&](HttpClient::RangeAnswer kind) {
    if (kind == HttpClient::RangeAnswer::WholeFile)
      return fallBack(L"the server answered a range request with the whole file");
    if (kind == HttpClient::RangeAnswer::Unusable)
      return fallBack(L"the server's answer to a range request does not match it (" + error + L")");
    return fallBack(L"the range request failed (" + error + L")");
  };
  if (centralFetched != FetchResult::Ok) return rangeFailure(answer);
  std::vector<CentralRecord> records;
  std::string why;
  if (!SplitCentralDirectory(std::string_view(centralAndEnd).substr(0, file.zip->centralDirectorySize),
                             file.zip->entries.size(), records, why))
    return fallBack(L"the package's central directory cannot be used (" + Utf8ToWide(why) + L")");
  std::vector<EntryFacts> facts;
  std::wstring reason;
  if (!ReadEntryFacts(JoinPath(GetParentFolder(localPath), MakeTemporaryName()),
                      centralAndEnd.substr(0, file.zip->centralDirectorySize), records.size(), facts, reason))
    return fallBack(reason);

  // The plan: what the folder already holds, what the cached previous package gives, what to fetch.
  const std::optional<CachedPackage> previous = FindCachedPrevious(
      *manifest, manifest == client->VerifiedManifest(), request.targetFolder, PackageKindOf(label),
      package.path,
      [&](const std::wstring& path) { return CachedPackagePath(DownloadCache(), CurrentBaseUrl(), path); });
  const std::wstring hashedPath = HashedFilesPath(StateFolder(), FolderKey(request.targetFolder));
  HashedFiles hashed = ReadHashedFiles(hashedPath);
  ChangePlan plan;
  if (!PlanChanges(file, records, facts, request.targetFolder, hashed, previous ? &*previous : nullptr,
                   kMergeGapBytes, kMostRanges, plan, why))
    return fallBack(Utf8ToWide(why));
  WriteHashedFiles(hashedPath, hashed);  // a record that cannot be kept only costs hashing next time
  sink->OnLog(L"  " + ChangedEntriesText(label, plan, file.size));
  if (previous)
    sink->OnLog(L"  Unchanged entries are taken from the cached " +
                EscapeControlCharacters(GetFileNamePart(previous->path)) + L".");
  if (static_cast<double>(plan.fetchBytes) > kMostShareFetched * static_cast<double>(file.size))
    return fallBack(L"most of the package changed");

  // The bytes, written as they arrive.
  const std::wstring folder = GetParentFolder(localPath);
  const std::wstring scratch = JoinPath(folder, MakeTemporaryName());
  const std::wstring changesScratch = JoinPath(folder, MakeTemporaryName());
  struct RemoveOnExit {
    std::vector<std::wstring> paths;
    ~RemoveOnExit() {
      for (const auto& path : paths) RemoveFile(path);
    }
  } removeOnExit{{scratch, changesScratch}};
  const auto kind =
      plan.rebuild ? PlannedFileWriter::Kind::WholePackage : PlannedFileWriter::Kind::EntriesToInstall;
  PlannedFileWriter writer(plan, kind, records, centralAndEnd, previous ? previous->path : L"");
  if (!writer.Open(plan.rebuild ? scratch : changesScratch, why)) return fallBack(Utf8ToWide(why));
  // On a slow link the renames are all that is left for the install step:
  // each entry to install is written beside its target as it arrives, under
  // a temporary name the journal holds before the first byte, so that
  // whatever becomes of this run the next start removes them.
  ChangedEntryStaging staging(plan, records, facts, *file.zip, request.targetFolder);
  const std::vector<std::wstring> stagedPaths = staging.Paths();
  if (!stagedPaths.empty()) {
    journal_.stagedFiles.insert(journal_.stagedFiles.end(), stagedPaths.begin(), stagedPaths.end());
    if (!WriteJournal(journalPath_, journal_, error)) {
      journal_.stagedFiles.resize(journal_.stagedFiles.size() - stagedPaths.size());
      staging.Cancel();  // installed by extraction alone, as without staging
    }
  }

  const TransferProgressFn progress = MakeTransferProgress();
  std::uint64_t bytesDone = 0;
  bool writeFailed = false;
  const RangeDataFn onData = [&](std::uint64_t offset, const char* data, std::size_t size) {
    if (!writer.Feed(offset, data, size, why)) {
      writeFailed = true;
      return false;
    }
    std::wstring stopped;
    if (!staging.Feed(offset, data, size, stopped))
      sink->OnLog(L"  The changed files are written at the install step: " +
                  EscapeControlCharacters(stopped) + L".");
    bytesDone += size;
    return progress(bytesDone, plan.fetchBytes);
  };
  const FetchResult fetched = client->FetchAllRanges(
      url, plan.ranges, file.size, onData, [&](const std::wstring& line) { sink->OnLog(line); }, answer,
      error);
  if (writeFailed) return fallBack(Utf8ToWide(why));
  if (fetched == FetchResult::Cancelled) return ChangedDownload::Cancelled;
  if (fetched != FetchResult::Ok) return rangeFailure(answer);
  if (!writer.Finish(why)) return fallBack(Utf8ToWide(why));

  if (plan.rebuild) {
    // The rebuilt package must be exactly the published one: then it is the
    // download, kept in the cache for restores and the next update.
    if (WideToUtf8(writer.Sha256()) != file.sha256 || writer.Md5() != serverMd5)
      return fallBack(L"the package put together does not match its SHA-256 and MD5 sums");
    std::uint32_t code = 0;
    if (!RenameReplacing(scratch, localPath, code))
      return fallBack(L"the package could not be kept in the cache");
    PlannedFileWriter changes(plan, PlannedFileWriter::Kind::EntriesToInstall, records, {}, {});
    if (!changes.Open(changesScratch, why)) return fallBack(Utf8ToWide(why));
    std::ifstream rebuilt(ToFsPath(localPath), std::ios::binary);
    std::vector<char> buffer(262144);
    for (const PlannedSpan& span : plan.spans) {
      if (!span.install || span.entry == PlannedSpan::kNoEntry) continue;
      rebuilt.seekg(static_cast<std::streamoff>(span.offset));
      for (std::uint64_t done = 0; done < span.length;) {
        const auto want =
            static_cast<std::streamsize>(std::min<std::uint64_t>(span.length - done, buffer.size()));
        if (!rebuilt.read(buffer.data(), want) ||
            !changes.Feed(span.offset + done, buffer.data(), static_cast<std::size_t>(want), why))
          return fallBack(L"the entries to install could not be written");
        done += static_cast<std::uint64_t>(want);
      }
    }
    if (!changes.Finish(why)) return fallBack(Utf8ToWide(why));
  } else {
    // Each entry that came on its own is checked against the manifest's SHA-256 (and its CRC while read).
    std::vector<std::wstring> digests;
    if (!HashZipEntryContents(changesScratch, digests, error))
      return fallBack(L"an entry that arrived cannot be read (" + error + L")");
    std::size_t at = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!plan.spans[plan.spanOfEntry[i]].install) continue;
      if (at >= digests.size() || WideToUtf8(digests[at++]) != file.zip->entries[i].sha256)
        return fallBack(L"an entry that arrived does not match its SHA-256 sum");
    }
  }
  const std::wstring changesPath = localPath + kChangedEntriesSuffix;
  std::uint32_t code = 0;
  if (!RenameReplacing(changesScratch, changesPath, code))
    return fallBack(L"the entries to install could not be kept");
  localPath = changesPath;
  staged = staging.Keep(stagedBytes_);
  package.size = file.size;
  package.md5 = serverMd5;
  const double elapsedSeconds = static_cast<double>(NowMs() - startMs) / 1000.0;
  sink->OnLog(FormatText(plan.rebuild ? L"  MD5 verified - %s moved in %.1fs (%s), the package put together"
                                      : L"  SHA-256 verified - %s moved in %.1fs (%s), the changed entries",
                         FormatSize(bytesDone), elapsedSeconds, FormatSpeed(bytesDone, elapsedSeconds)));
  return ChangedDownload::Done;
}

}  // namespace fw
