#include "repo_server/publish.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "repo_server/publish_files.h"
#include "repo_server/publish_manifest.h"
#include "repo_server/publish_tree.h"
#include "repo_server/release_files.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

using namespace publish_detail;

constexpr std::size_t kMd5Chars = 32;

bool IsLowerHexSum(std::string_view text) {
  return text.size() == kMd5Chars && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string Absolute(const std::string& root, const std::string& relative) {
  return relative.empty() ? root : root + "/" + relative;
}

// The listing body, byte for byte what fetchwell-repo-server answers.
std::string ListingBody(const ScannedFolder& folder, const std::set<std::string>& published) {
  std::vector<std::string> names = folder.folders;
  for (const auto& name : folder.files) {
    if (published.contains(JoinRelative(folder.path, name))) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string body = "FileList\n";
  for (const auto& name : names) body += name + "\n";
  return body;
}

constexpr std::size_t kMostManifestBytes = std::size_t{1} << 30;

ReleaseManifest ReadPublishedRelease(const std::string& root) {
  ReleaseManifest manifest;
  std::string ignored;
  const auto text = ReadSmallFile(Absolute(root, std::string(kReleaseManifestName)), kMostManifestBytes);
  if (!text || !ParseReleaseManifest(*text, manifest, ignored)) return {};
  return manifest;
}

class Publisher {
 public:
  Publisher(const PublishOptions& options, std::string root, PublishReport& report)
      : options_(options),
        clock_(options.clock ? options.clock : SystemWallClockNs),
        root_(std::move(root)),
        report_(report) {}

  bool Run(std::string& error) {
    PublishLock lock;
    if (!lock.Acquire(Absolute(root_, std::string(kLockName)), error)) return false;
    const auto previous = ReadManifest(Absolute(root_, std::string(kManifestName)));
    previousRelease_ = ReadPreviousRelease();
    TreeScan scan;
    if (!ScanTree(root_, scan, error)) return false;
    report_.leftOut = std::move(scan.leftOut);
    // The products are the top folders, in the order the manifest keeps them.
    release_.bound = true;
    release_.basePath = options_.basePath;
    if (!scan.folders.empty()) release_.products = scan.folders.front().folders;
    std::sort(release_.products.begin(), release_.products.end());

    // Sums first, so no listing below can name a file without one.
    for (const auto& folder : scan.folders) {
      for (const auto& name : folder.files) {
        if (!PublishSum(JoinRelative(folder.path, name), previous, error)) return false;
      }
    }
    CarryPolicyOver();
    if (options_.changePolicy && !ChangePolicy(error)) return false;
    // The manifest names every new file before a listing does, so a client
    // that checks signatures never sees a listed build it must refuse.
    if (!PublishRelease(error)) return false;
    // Children before parents: a folder is named only once its own listing is there.
    for (auto folder = scan.folders.rbegin(); folder != scan.folders.rend(); ++folder) {
      if (!PublishListing(*folder, error)) return false;
    }
    if (!RemoveStaleSums(scan, error)) return false;

    std::vector<std::string> folders;
    for (const auto& folder : scan.folders) folders.push_back(folder.path);
    report_.folders = folders.size();
    report_.files = files_.size();
    return ReplaceFile(Absolute(root_, std::string(kManifestName)), FormatManifest(folders, files_), error);
  }

 private:
  bool PublishSum(const std::string& path, const std::map<std::string, PublishedFile>& previous,
                  std::string& error) {
    const std::string file = Absolute(root_, path);
    const std::string answer = file + std::string(kMd5Suffix);
    const auto known = previous.find(path);
    if (known != previous.end() && known->second.settled && ReadFileVersion(file) == known->second.version &&
        ReadSmallFile(answer, kMd5Chars) == known->second.md5) {
      if (Describe(known->second, false)) Keep(known->second);
      return true;
    }
    const FileDigest digest = HashFile(file, clock_);
    if (digest.md5.empty()) {
      report_.leftOut.push_back(
          path + (digest.changedWhileRead ? ": changed while it was read" : ": cannot be read"));
      return true;
    }
    ++report_.hashed;
    const PublishedFile published{path, digest.version, digest.md5, digest.settled};
    if (!Describe(published, true)) return true;
    if (ReadSmallFile(answer, kMd5Chars) != digest.md5 && !ReplaceFile(answer, digest.md5, error))
      return false;
    Keep(published);
    return true;
  }

  // The file's release-manifest record: taken over from the last manifest
  // when the file is the one hashed then, else read. False (reported, and
  // the file left out) when it cannot be read or changed meanwhile.
  bool Describe(const PublishedFile& file, bool hashedNow) {
    const auto known = previousRelease_.files.find(file.path);
    if (!hashedNow && known != previousRelease_.files.end() && known->second.size == file.version.size &&
        known->second.md5 == file.md5) {
      release_.files[file.path] = known->second;
      return true;
    }
    ManifestFile described;
    described.size = file.version.size;
    described.md5 = file.md5;
    std::string zipNote, reason;
    if (!DescribeFile(Absolute(root_, file.path), file.version, described, zipNote, reason)) {
      report_.leftOut.push_back(file.path + ": " + reason);
      return false;
    }
    if (!zipNote.empty())
      report_.notes.push_back(file.path + ": no entry table in the release manifest (" + zipNote + ")");
    release_.files[file.path] = std::move(described);
    return true;
  }

  // What was set for builds still published stays; a revocation stays
  // for the machines that hold its build, even when the build is gone.
  void CarryPolicyOver() {
    for (const auto& [path, rollout] : previousRelease_.rollouts) {
      if (release_.files.contains(path) && !previousRelease_.revocations.contains(path))
        release_.rollouts[path] = rollout;
    }
    for (auto [path, revocation] : previousRelease_.revocations) {
      if (!revocation.replacement.empty() && !release_.files.contains(revocation.replacement)) {
        report_.notes.push_back(path + ": revoked; its replacement " + revocation.replacement +
                                " is no longer published, so none is named");
        revocation.replacement.clear();
      }
      release_.revocations[path] = revocation;
    }
  }

  ReleaseManifest ReadPreviousRelease() const { return ReadPublishedRelease(root_); }

  // The command's change, read back as a client reads it before anything is written.
  bool ChangePolicy(std::string& error) {
    if (!options_.changePolicy(release_, clock_() / 1'000'000'000, error)) return false;
    ReleaseManifest reread;
    return ParseReleaseManifest(FormatReleaseManifest(release_), reread, error);
  }

  // Writes the release manifest and, with a key, its signature. The serial
  // is the time in seconds, or one more than the last one when that is not
  // less, so it grows even across a clock set back.
  bool PublishRelease(std::string& error) {
    const std::int64_t now = clock_() / 1'000'000'000;
    release_.serial = std::max<std::uint64_t>(previousRelease_.serial + 1,
                                              static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
    release_.createdUnix = now;
    release_.expiresUnix = now + std::int64_t{options_.expiresInDays} * 86400;
    report_.serial = release_.serial;
    const std::string manifestPath = Absolute(root_, std::string(kReleaseManifestName));
    const std::string signaturePath = manifestPath + std::string(kSignatureSuffix);
    const std::string text = FormatReleaseManifest(release_);
    if (!ReplaceFile(manifestPath, text, error)) return false;
    if (!options_.signingKey) return RemoveFile(signaturePath, error);
    report_.signedManifest = true;
    return ReplaceFile(signaturePath, SignData(*options_.signingKey, text, ReleaseManifestComment(release_)),
                       error);
  }

  void Keep(const PublishedFile& file) {
    files_.push_back(file);
    published_.insert(file.path);
  }

  bool PublishListing(const ScannedFolder& folder, std::string& error) {
    const std::string body = ListingBody(folder, published_);
    const std::string path = Absolute(Absolute(root_, folder.path), std::string(kListingName));
    if (ReadSmallFile(path, body.size()) == body) return true;
    if (!ReplaceFile(path, body, error)) return false;
    ++report_.listingsWritten;
    return true;
  }

  // Sums of files that are no longer listed anywhere; only files that hold
  // exactly a sum, so nothing of the user's is ever taken for one.
  bool RemoveStaleSums(const TreeScan& scan, std::string& error) {
    for (const auto& folder : scan.folders) {
      for (const auto& name : folder.answers) {
        const std::string of = JoinRelative(folder.path, name.substr(0, name.size() - kMd5Suffix.size()));
        if (published_.contains(of)) continue;
        const std::string answer = Absolute(root_, JoinRelative(folder.path, name));
        const auto content = ReadSmallFile(answer, kMd5Chars);
        if (!content || !IsLowerHexSum(*content)) continue;
        if (!RemoveFile(answer, error)) return false;
        ++report_.answersRemoved;
      }
    }
    return true;
  }

  const PublishOptions& options_;
  WallClock clock_;
  std::string root_;
  ReleaseManifest previousRelease_;
  ReleaseManifest release_;
  PublishReport& report_;
  std::vector<PublishedFile> files_;
  std::set<std::string> published_;
};

}  // namespace

std::string PublishedBasePath(const std::string& root) { return ReadPublishedRelease(root).basePath; }

bool PublishRepository(const PublishOptions& options, PublishReport& report, std::string& error) {
  report = {};
  if (!IsRepositoryBasePath(options.basePath)) {
    error = "not a base path: " + options.basePath +
            " (the URL path the repository is served below, beginning and ending with \"/\")";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(options.root, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) {
    error = "not a folder: " + options.root;
    return false;
  }
  return Publisher(options, root.string(), report).Run(error);
}

}  // namespace fw
