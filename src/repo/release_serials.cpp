/*
 * Keeps, for each signing key and server, the highest release serial seen, in a tab-separated text
 * file in the state folder that is replaced whole on every write. UpdateReleaseSerials takes a
 * lock file, reads the file (or carries serials over once from a former folder), hands the map to
 * the caller's decide, and writes only when something changed. A marker file, written after the
 * first successful write, tells later runs that the serials file should exist, so its loss is
 * reported. Every problem goes to the SerialsReport callbacks instead of failing the run.
 */
#include "repo/release_serials.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/locked_file.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

// Another run holds the lock only while it reads and writes a small file.
constexpr int kLockWaitMs = 10000;

constexpr std::string_view kBoundField = "bound";

// Splits on every tab and keeps empty fields, so "a\t\tb" gives three fields with an empty middle
// one.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Parses the file's lines into serials; the number of lines that are not
// such a record (an unfinished last line counts as one).
std::size_t ParseSerials(std::string_view bytes, ReleaseSerials& serials) {
  std::size_t damaged = 0;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    // A last line with no newline ends the parse and counts as one damaged line.
    if (end == std::string_view::npos) return damaged + 1;
    const auto fields = Fields(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    std::uint64_t serial = 0;
    // The serial field must be only digits that fit in 64 bits; "12x" or an overflowing number
    // makes the line damaged.
    const bool counted = fields.size() >= 3 && !fields[1].empty() &&
                         std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), serial).ptr ==
                             fields[1].data() + fields[1].size();
    // A record is KEYID TAB SERIAL TAB BASEURL with an optional fourth field that must be exactly
    // "bound"; any other shape is damaged.
    if (!counted || fields[0].empty() || fields[2].empty() || fields.size() > 4 ||
        (fields.size() == 4 && fields[3] != kBoundField)) {
      ++damaged;
      continue;
    }
    KnownRelease& known = serials[{std::string(fields[0]), std::string(fields[2])}];
    // Duplicate lines for one pair merge to the higher serial, and the pair is bound if any of its
    // lines is.
    known.serial = std::max(known.serial, serial);
    known.bound = known.bound || fields.size() == 4;
  }
  return damaged;
}

// Writes one newline-ended line per pair in map order, in the shape ParseSerials accepts.
std::string FormatSerials(const ReleaseSerials& serials) {
  std::string bytes;
  for (const auto& [key, known] : serials) {
    bytes += key.first + "\t" + std::to_string(known.serial) + "\t" + key.second;
    if (known.bound) bytes += "\t" + std::string(kBoundField);
    bytes += "\n";
  }
  return bytes;
}

// Waits for the lock; false (after reporting) when it cannot be had, and
// the run then goes on without it.
bool LockSerials(const std::wstring& path, LockedWriteFile& lock, const SerialsReport& report) {
  std::uint32_t code = 0;
  bool notAFile = false;
  // On success the lock is held until lock is destroyed at the end of UpdateReleaseSerials.
  if (lock.OpenWaiting(path, true, kLockWaitMs, code, &notAFile)) return true;
  report.warning(L"Warning: the release serials could not be locked: " + path + L" - " +
                 (notAFile ? std::wstring(L"not a regular file") : SystemErrorText(code)));
  return false;
}

// Reads and writes one folder's serials file and reports every loss as the same warning about
// accepting an older release again.
class SerialsFile {
 public:
  SerialsFile(const std::wstring& folder, const SerialsReport& report)
      : folder_(folder), path_(JoinPath(folder, kReleaseSerialsFile)), report_(report) {}

  // False when nothing stands at the name (kept tells whether something should).
  bool Read(ReleaseSerials& serials, bool kept) {
    // Returns true whenever something stands at the name, even when it is unreadable or partly
    // damaged; serials then holds the lines that parsed.
    const EntryKind kind = QueryEntryBelow(folder_, kReleaseSerialsFile);
    if (kind == EntryKind::Missing) {
      if (kept) Lost(L"is missing (deleted?)");
      return false;
    }
    std::string bytes;
    if (kind != EntryKind::File) {
      Lost(kind == EntryKind::Folder ? L"is a folder, not a file" : L"is not a regular file");
    } else if (!ReadFileBytes(path_, bytes)) {
      Lost(L"cannot be read - " + SystemErrorText(LastSystemError()));
    } else if (bytes.empty()) {
      // An empty file is a loss only when the marker says serials were kept before.
      if (kept) Lost(L"is empty");
    } else if (const std::size_t damaged = ParseSerials(bytes, serials); damaged > 0) {
      Lost(FormatText(L"has %zu damaged line(s), whose serials are forgotten", damaged));
    }
    return true;
  }

  bool Write(const ReleaseSerials& serials) {
    std::uint32_t code = 0;
    // The file is replaced whole with permissions 0600; code holds the system error on failure.
    if (WriteFileReplacing(path_, FormatSerials(serials), 0600, code)) return true;
    report_.warning(L"Warning: the release serials could not be kept in " + path_ + L" - " +
                    SystemErrorText(code));
    return false;
  }

  const std::wstring& Path() const { return path_; }

 private:
  void Lost(const std::wstring& what) {
    report_.warning(L"Warning: the release serials file " + path_ + L" " + what +
                    L": an older signed release seen before could be accepted again");
  }

  std::wstring folder_;
  std::wstring path_;
  // Held by reference, so a SerialsFile must not outlive the report it was given.
  const SerialsReport& report_;
};

}  // namespace

void UpdateReleaseSerials(const std::wstring& folder, const std::wstring& formerFolder,
                          const std::function<bool(ReleaseSerials& serials)>& decide,
                          const SerialsReport& report) {
  // The folder is created first because the lock file and the marker live in it.
  CreateFolderTree(folder);
  LockedWriteFile lock;
  // A failed lock does not stop the update: serials are still read and decide still runs, but
  // nothing is written.
  const bool locked = LockSerials(JoinPath(folder, kReleaseSerialsLockFile), lock, report);
  const std::wstring marker = JoinPath(folder, kReleaseSerialsMarkerFile);
  const bool kept = QueryEntryBelow(folder, kReleaseSerialsMarkerFile) != EntryKind::Missing;

  ReleaseSerials serials;
  SerialsFile file(folder, report);
  bool carried = false;
  // Serials are carried over only when nothing stands in the current folder, no marker exists, and
  // the former folder is a different one; reading it with kept false keeps its absence silent.
  if (!file.Read(serials, kept) && !kept && !formerFolder.empty() && formerFolder != folder) {
    // Serials kept by an earlier version in its own folder come along once.
    SerialsFile former(formerFolder, report);
    carried = former.Read(serials, false) && !serials.empty();
    if (carried)
      report.note(L"Release serials carried over from " + former.Path() + L" to " + file.Path() + L".");
  }
  // decide runs even when reading failed, so the caller's refusal checks always run on whatever
  // was read.
  const bool changed = decide(serials) || carried;
  if (!changed || !locked) {
    // A change that cannot be written (no lock) is reported, so the lost serial is visible.
    if (changed) report.warning(L"Warning: the release serial was not kept in " + file.Path() + L".");
    return;
  }
  // The marker is written only after a successful write and only when none existed, so a failed
  // first write leaves later runs silent about a missing file.
  if (!file.Write(serials) || kept) return;
  std::uint32_t code = 0;
  if (!WriteFileReplacing(marker,
                          "Release serials are kept in release-serials beside this file; while this file "
                          "is here, that one missing or unreadable is reported.\n",
                          0600, code)) {
    report.warning(L"Warning: " + marker + L" could not be written - " + SystemErrorText(code));
  }
}

}  // namespace fw
