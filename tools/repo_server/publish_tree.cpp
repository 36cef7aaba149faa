/*
 * Walks a repository folder into a flat list of scanned folders, parents before children and
 * sub-folders in sorted order, sorting each entry into the publisher's own files, a publishable
 * folder or file, or something left out with a reason. ScanTree resets the result and starts a
 * Scanner at the root; Scanner::Scan recurses into each sub-folder depth first and fills its own
 * folder's entry only after that recursion.
 */
#include "repo_server/publish_tree.h"

#include <algorithm>
#include <filesystem>

#include "repo_server/publish.h"
#include "signing/release_manifest.h"

namespace fw {

bool IsPublishableName(std::string_view name) {
  // Example: "v1.2-rc_3" passes, while ".cache", "a..b" and "my file" fail.
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

namespace publish_detail {
namespace {

namespace fs = std::filesystem;

bool IsOwnFile(std::string_view name) {
  // Checked before the name rules, so the publisher's own files are never reported as left out.
  return name == kListingName || name == kManifestName || name == kLockName || name.ends_with(kMd5Suffix) ||
         name.ends_with("@tmp") || name.starts_with(kReleaseManifestName) ||
         name.starts_with(kKeyStatementPrefix);
}

class Scanner {
 public:
  Scanner(const std::string& root, TreeScan& scan) : root_(root), scan_(scan) {}

  // Scans one folder and, depth first, those below it. False when the folder cannot be read.
  bool Scan(const std::string& relative, std::error_code& error) {
    const fs::path folder = relative.empty() ? fs::path(root_) : fs::path(root_) / relative;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      entries.push_back(*it);
    if (error) return false;

    // Kept as an index because the recursive calls below append to scan_.folders and may move its
    // elements, so a reference taken now could dangle; the entry is looked up again after them.
    const std::size_t index = scan_.folders.size();
    // Pushed before the sub-folders are scanned, which puts every parent ahead of its children; a
    // folder whose listing failed has already returned and gets no entry.
    scan_.folders.push_back({relative, {}, {}, {}});
    std::vector<std::string> subfolders;
    std::vector<std::string> files;
    std::vector<std::string> answers;
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      const std::string path = JoinRelative(relative, name);
      std::error_code typeError;
      // symlink_status does not follow links; if it fails, the status matches none of the kinds
      // below and the entry is left out as neither a file nor a folder.
      const fs::file_status status = entry.symlink_status(typeError);
      if (IsOwnFile(name)) {
        if (name.ends_with(kMd5Suffix) && fs::is_regular_file(status)) answers.push_back(name);
      } else if (!IsPublishableName(name)) {
        LeaveOut(path, name.front() == '.' ? "hidden name" : "a name the client refuses");
      } else if (fs::is_symlink(status)) {
        LeaveOut(path, "symbolic link");
      } else if (fs::is_directory(status)) {
        subfolders.push_back(name);
      } else if (fs::is_regular_file(status)) {
        files.push_back(name);
      } else {
        LeaveOut(path, "neither a file nor a folder");
      }
    }
    std::sort(subfolders.begin(), subfolders.end());
    std::vector<std::string> readable;
    for (const auto& name : subfolders) {
      std::error_code subError;
      // An unreadable sub-folder is reported and dropped from its parent's folders, and the walk
      // goes on with the next one.
      if (Scan(JoinRelative(relative, name), subError)) {
        readable.push_back(name);
      } else {
        LeaveOut(JoinRelative(relative, name), "cannot be read: " + subError.message());
      }
    }
    std::sort(files.begin(), files.end());
    std::sort(answers.begin(), answers.end());
    ScannedFolder& scanned = scan_.folders[index];
    scanned.folders = std::move(readable);
    scanned.files = std::move(files);
    scanned.answers = std::move(answers);
    return true;
  }

 private:
  void LeaveOut(const std::string& path, const std::string& reason) {
    scan_.leftOut.push_back(path + ": " + reason);
  }

  const std::string& root_;
  TreeScan& scan_;
};

}  // namespace

std::string JoinRelative(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string joined(folder);
  joined += '/';
  joined += name;
  return joined;
}

bool ScanTree(const std::string& root, TreeScan& scan, std::string& error) {
  scan = {};
  std::error_code readError;
  Scanner scanner(root, scan);
  if (scanner.Scan({}, readError)) return true;
  error = "cannot read " + root + ": " + readError.message();
  return false;
}

}  // namespace publish_detail
}  // namespace fw
