/*
 * Runs each check of a job request once, in a fixed order, and gathers the findings and the sizes
 * it learns into one PreflightReport. CheckBeforeDownload builds a Checker that holds the HTTP
 * client, the request and a resolved copy of the environment. Run does the server and size check
 * first because the target check reuses the package total it sums. Each check that needs disk
 * space records it through Want, which pools bytes by file system, so CheckSpace must run last to
 * compare each pool with that file system's free space. The backup and running-program checks run
 * only for jobs that are not installs.
 */
#include "jobs/preflight.h"

#include <map>

#include "common/file_system.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "jobs/download_cache.h"
#include "jobs/process_control.h"
#include "repo/product_table.h"

namespace fw {
namespace {

using Severity = PreflightFinding::Severity;

// Headers, names and extra fields of a stored backup entry, generously.
constexpr std::uint64_t kBackupEntryOverhead = 512;

// The order here is the download order that report_.packageBytes follows; the machine
// configuration is included only for an install.
std::vector<const BuildInfo*> PackagesOf(const JobRequest& request) {
  std::vector<const BuildInfo*> packages;
  if (request.kind == JobKind::Install && request.hasMachineConfig)
    packages.push_back(&request.machineConfig);
  if (request.hasExt) packages.push_back(&request.ext);
  packages.push_back(&request.application);
  if (request.hasResources) packages.push_back(&request.resources);
  return packages;
}

std::wstring Shown(const std::wstring& text) { return EscapeControlCharacters(text); }

// Space wanted on one file system, and the folders that want it.
struct SpaceNeed {
  std::uint64_t bytes = 0;
  std::wstring folder;  // the first folder named, for the message
  // Stays true only while every Want on this file system was for the backup; any other need on it
  // makes a shortage blocking.
  bool onlyBackup = true;
};

// Whether every name along the path, and the path with a file's name below
// it, fit the file system; checked before anything is made on the way.
bool FitsFileSystem(const std::wstring& folder) {
  const std::wstring path = NormalizePath(folder);
  std::size_t start = 0;
  // Checks each component between separators; the last name is checked when no further separator
  // is found and end becomes the path's size.
  while (start < path.size()) {
    std::size_t end = path.find(kPathSeparator, start);
    if (end == std::wstring::npos) end = path.size();
    if (!NameFitsFileSystem(std::wstring_view(path).substr(start, end - start))) return false;
    start = end + 1;
  }
  // Leaves room for a temporary file name below the folder, since files are written under one
  // first.
  return PathFitsFileSystem(JoinPath(path, MakeTemporaryName()));
}

class Checker {
 public:
  Checker(const HttpClient& client, const JobRequest& request, const JobEnvironment& environment)
      : client_(client), request_(request), environment_(ResolvedEnvironment(environment)) {}

  PreflightReport Run() {
    CheckServerAndSizes();
    CheckTarget();
    if (request_.kind != JobKind::Install) {
      CheckBackup();
      CheckRunningProgram();
    }
    CheckSpace();
    return report_;
  }

 private:
  void Add(Severity severity, std::wstring text) { report_.findings.push_back({severity, std::move(text)}); }

  // Pools needs by file system id, so folders on one drive are compared with its free space
  // together. A zero need, or a folder whose file system cannot be identified, adds nothing and so
  // is never checked for space.
  void Want(const std::wstring& folder, std::uint64_t bytes, bool isBackup) {
    std::uint64_t id = 0;
    if (bytes == 0 || !GetFileSystemId(folder, id)) return;
    SpaceNeed& need = needs_[id];
    if (need.folder.empty()) need.folder = folder;
    need.bytes += bytes;
    need.onlyBackup = need.onlyBackup && isBackup;
  }

  void CheckServerAndSizes() {
    const int current = client_.CurrentServer();
    const auto& urls = client_.BaseUrls();
    // A negative or past-the-end index means there is no server, and no package can be checked.
    if (current < 0 || static_cast<std::size_t>(current) >= urls.size()) {
      Add(Severity::Blocking, L"No server is chosen");
      return;
    }
    const std::wstring& baseUrl = urls[static_cast<std::size_t>(current)];
    const std::wstring cache = environment_.downloadCache;
    std::uint64_t toDownload = 0;
    std::wstring unreachable;
    for (const BuildInfo* package : PackagesOf(request_)) {
      std::uint64_t length = 0;
      std::wstring error;
      const FetchResult result =
          client_.GetRemoteLength(baseUrl + L"ApplicationUpdate/" + package->path, length, error);
      // One entry per package, even when its size is unknown, so the vector lines up with
      // PackagesOf; any failure stores 0.
      report_.packageBytes.push_back(result == FetchResult::Ok ? length : 0);
      if (result == FetchResult::NotFound) {
        Add(Severity::Blocking, Shown(package->fileName) + L" is not on the server (HTTP 404)");
        continue;
      }
      if (result != FetchResult::Ok) {
        // Only the first error from a non-404 failure is kept, so the server is reported once
        // however many packages fail.
        if (unreachable.empty()) unreachable = error;
        continue;
      }
      packageBytes_ += length;
      const std::wstring cached = CachedPackagePath(cache, baseUrl, package->path);
      const std::uint64_t have = cached.empty() ? 0 : GetFileSize(cached);
      // A partly cached package needs only the rest: a length of 100 with 30 cached leaves 70. A
      // cached file larger than the length counts for nothing, so all 100 are counted.
      toDownload += have <= length ? length - have : length;
    }
    if (!unreachable.empty()) {
      Add(Severity::Blocking,
          L"The server " + Shown(HostOfUrl(baseUrl)) + L" cannot be used: " + Shown(unreachable));
    }
    // Makes the cache folder first so the write test below has a folder to create a file in.
    CreateFolderTree(cache);
    std::uint32_t code = 0;
    if (!CanCreateFileIn(cache, code)) {
      Add(Severity::Blocking, L"Cannot write to " + Shown(cache) + L" - " + SystemErrorText(code));
    }
    report_.downloadBytes = toDownload;
    Want(cache, toDownload, false);
  }

  void CheckTarget() {
    const std::wstring& target = request_.targetFolder;
    // On a path that is too long, the target's space is never wanted, so CheckSpace reports
    // nothing for it.
    if (!FitsFileSystem(target)) {
      Add(Severity::Blocking, L"The folder's path is too long for the file system: " + Shown(target));
      return;
    }
    // An install makes the folder: what counts is the place it is made in.
    const std::wstring place = request_.kind != JobKind::Install ? target : NearestExistingPath(target);
    std::uint32_t code = 0;
    if (!place.empty() && !CanCreateFileIn(place, code)) {
      Add(Severity::Blocking, L"Cannot write to " + Shown(place) + L" - " + SystemErrorText(code));
    }
    // The new files take at least what their packages take.
    Want(target, packageBytes_, false);
  }

  void CheckBackup() {
    // The backup path is a sibling of the target, so Want keys its need by its own file system.
    const std::wstring folder = NormalizePath(request_.targetFolder) + L"-Backup";
    if (!FitsFileSystem(folder)) {
      Add(Severity::Warning,
          L"No backup can be made: its folder's path would be too long for the file system: " +
              Shown(folder));
      return;
    }
    // Something other than a folder at the backup path only warns, because the update can go on
    // without a backup.
    if (PathExists(folder) && !FolderExists(folder)) {
      Add(Severity::Warning,
          L"No backup can be made: a file stands where its folder belongs: " + Shown(folder));
      return;
    }
    const std::wstring place = NearestExistingPath(folder);
    std::uint32_t code = 0;
    if (!place.empty() && !CanCreateFileIn(place, code)) {
      Add(Severity::Warning,
          L"No backup can be made: cannot write to " + Shown(place) + L" - " + SystemErrorText(code));
      return;
    }
    const TreeSize tree = MeasureTree(request_.targetFolder);
    report_.folderBytes = tree.bytes;
    report_.backupFolder = folder;
    // Counts one overhead per file plus one more: 10 files holding 1,000,000 bytes want 1,000,000
    // + 11 * 512 = 1,005,632 bytes.
    Want(folder, tree.bytes + (tree.files + 1) * kBackupEntryOverhead, true);
  }

  void CheckRunningProgram() {
    const std::size_t running = FindProcessesByImage(request_.product.exeName, request_.targetFolder).size();
    if (running == 0) return;
    Add(Severity::Warning, FormatText(L"%s is running (%zu process(es)); it will be asked to close once the "
                                      L"downloads are complete",
                                      request_.product.exeName, running));
  }

  void CheckSpace() {
    for (const auto& [id, need] : needs_) {
      std::uint64_t available = 0;
      // When the free space cannot be read, no finding is made for that file system.
      if (!GetFreeSpace(need.folder, available) || available >= need.bytes) continue;
      const std::wstring text = L"Not enough free space in " + Shown(need.folder) + L": " +
                                FormatSize(need.bytes) + L" needed, " + FormatSize(available) + L" free";
      // A shortage caused only by the backup drops the backup, not the job; clearing backupFolder
      // tells the caller that none will be made.
      if (need.onlyBackup) {
        report_.backupFolder.clear();
        Add(Severity::Warning, L"No backup can be made: " + text);
      } else {
        Add(Severity::Blocking, text);
      }
    }
  }

  // These two are references that must outlive the Checker; CheckBeforeDownload keeps both alive
  // by running it as a temporary.
  const HttpClient& client_;
  const JobRequest& request_;
  const JobEnvironment environment_;
  PreflightReport report_;
  std::uint64_t packageBytes_ = 0;
  std::map<std::uint64_t, SpaceNeed> needs_;
};

}  // namespace

bool PreflightReport::HasBlocking() const {
  for (const PreflightFinding& finding : findings) {
    if (finding.severity == Severity::Blocking) return true;
  }
  return false;
}

std::vector<std::wstring> PreflightReport::LogLines() const {
  std::vector<std::wstring> lines;
  for (const PreflightFinding& finding : findings) {
    lines.push_back((finding.severity == Severity::Blocking ? L"  Error: " : L"  Warning: ") + finding.text);
  }
  return lines;
}

std::wstring PreflightReport::Summary() const {
  std::wstring text;
  // Blocking findings come first, then warnings, each group keeping its own order; the lines are
  // joined with CRLF.
  for (const Severity severity : {Severity::Blocking, Severity::Warning}) {
    for (const PreflightFinding& finding : findings) {
      if (finding.severity != severity) continue;
      if (!text.empty()) text += L"\r\n";
      text += L"- " + finding.text;
    }
  }
  return text;
}

PreflightReport CheckBeforeDownload(const HttpClient& client, const JobRequest& request,
                                    const JobEnvironment& environment) {
  return Checker(client, request, environment).Run();
}

}  // namespace fw
