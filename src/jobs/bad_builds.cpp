/*
 * Keeps this machine's marks of bad builds in a tab-separated file, one mark per line, and matches
 * marks against installation records. ReadMarks reads and parses the file; ReadBadBuildMarks
 * reports its problems through a callback; MarkBuildBad takes the lock file, reads the current
 * marks, replaces any mark of the same build, and writes the whole file again. Matching by
 * product, version key, channel and build ignores letter case in the mark.
 */
#include "jobs/bad_builds.h"

#include <algorithm>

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

// Each tab ends a field, so n tabs give n + 1 fields and an empty line gives one empty field; at
// the last field the npos length takes the rest of the line.
std::vector<std::wstring> Fields(const std::wstring& line) {
  std::vector<std::wstring> fields;
  for (std::size_t start = 0;;) {
    const auto tab = line.find(L'\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::wstring::npos) return fields;
    start = tab + 1;
  }
}

// Parses the lines into marks; the number of lines that are not one.
std::size_t ParseMarks(std::string_view bytes, std::vector<BadBuild>& marks) {
  std::size_t damaged = 0;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    // A final piece without a newline is not parsed and counts as one damaged line.
    if (end == std::string_view::npos) return damaged + 1;
    const std::vector<std::wstring> fields = Fields(Utf8ToWide(bytes.substr(0, end)));
    bytes.remove_prefix(end + 1);
    // A mark needs exactly five fields, with product, version and build not empty and the channel
    // "stable" or "beta"; the reason may be empty.
    if (fields.size() != 5 || fields[0].empty() || fields[1].empty() || fields[3].empty() ||
        (fields[2] != L"stable" && fields[2] != L"beta")) {
      ++damaged;
      continue;
    }
    // Marks read from the file always carry FailedStart and no replacement, since the file stores
    // neither.
    marks.push_back({.product = fields[0],
                     .versionKey = fields[1],
                     .beta = fields[2] == L"beta",
                     .build = fields[3],
                     .reason = fields[4],
                     .replacement = {},
                     .why = BadBuildWhy::FailedStart});
  }
  return damaged;
}

// A field never holds the separators: control characters are written escaped.
std::string Field(const std::wstring& text) { return WideToUtf8(EscapeControlCharacters(text)); }

// Every line ends with a newline, so ParseMarks never counts the last written mark as damaged.
std::string FormatMarks(const std::vector<BadBuild>& marks) {
  std::string bytes;
  for (const BadBuild& mark : marks) {
    bytes += Field(mark.product) + "\t" + Field(mark.versionKey) + "\t" + (mark.beta ? "beta" : "stable") +
             "\t" + Field(mark.build) + "\t" + Field(mark.reason) + "\n";
  }
  return bytes;
}

bool ReadMarks(const std::wstring& folder, std::vector<BadBuild>& marks, std::wstring& error) {
  const std::wstring path = JoinPath(folder, kBadBuildsFile);
  const EntryKind kind = QueryEntryBelow(folder, kBadBuildsFile);
  // A missing file is no error: no build has been marked yet.
  if (kind == EntryKind::Missing) return true;
  std::string bytes;
  if (kind != EntryKind::File) {
    error = L"The marks of bad builds cannot be read: " + path + L" is not a regular file";
    return false;
  }
  if (!ReadFileBytes(path, bytes)) {
    error = L"The marks of bad builds cannot be read: " + path + L" - " + SystemErrorText(LastSystemError());
    return false;
  }
  // Damaged lines only set the error text: the call still succeeds with the marks that parsed, so
  // MarkBuildBad goes on and writes the file again without those lines.
  if (const std::size_t damaged = ParseMarks(bytes, marks); damaged > 0)
    error = FormatText(L"%s has %zu damaged line(s), which are skipped", path, damaged);
  return true;
}

// The record's version as marks name it (records from before the key was kept have only the label).
std::wstring VersionKeyOf(const InstalledRecord& record) {
  // The label is lowered to match the lowered version keys of marks.
  return record.versionKey.empty() ? ToLower(record.version) : record.versionKey;
}

}  // namespace

bool IsBadBuildOf(const BadBuild& bad, const InstalledRecord& record) {
  // The mark's fields are lowered; the record's version key, when it has one, is compared as
  // stored.
  return ToLower(bad.product) == ToLower(record.product) && ToLower(bad.versionKey) == VersionKeyOf(record) &&
         bad.beta == record.beta && ToLower(bad.build) == ToLower(record.build);
}

// The first match in vector order wins when several marks name the same build.
const BadBuild* FindBadBuild(const std::vector<BadBuild>& bads, const InstalledRecord& record) {
  const auto found =
      std::find_if(bads.begin(), bads.end(), [&](const BadBuild& bad) { return IsBadBuildOf(bad, record); });
  return found == bads.end() ? nullptr : &*found;
}

std::vector<BadBuild> ReadBadBuildMarks(const std::wstring& folder, const BadBuildsWarnFn& warn) {
  std::vector<BadBuild> marks;
  std::wstring error;
  // The return value is not needed: a failed read leaves the marks empty and sets the error, and
  // damaged lines set it too, so the error text alone decides the warning.
  ReadMarks(folder, marks, error);
  if (!error.empty() && warn) warn(L"Warning: " + error);
  return marks;
}

bool MarkBuildBad(const std::wstring& folder, const InstalledRecord& record, const std::wstring& reason,
                  std::wstring& error) {
  // A folder that cannot be made shows up as a failure to open the lock file below.
  CreateFolderTree(folder);
  LockedWriteFile lock;
  std::uint32_t code = 0;
  bool notAFile = false;
  const std::wstring lockPath = JoinPath(folder, kBadBuildsLockFile);
  // Waits up to kLockWaitMs for another run; notAFile tells a lock path that is no regular file
  // apart from a system error.
  if (!lock.OpenWaiting(lockPath, true, kLockWaitMs, code, &notAFile)) {
    error = L"The marks of bad builds could not be locked: " + lockPath + L" - " +
            (notAFile ? std::wstring(L"not a regular file") : SystemErrorText(code));
    return false;
  }
  std::vector<BadBuild> marks;
  std::wstring readError;
  // A file that cannot be read is not replaced: the marks it may hold would be lost.
  if (!ReadMarks(folder, marks, readError)) {
    error = readError;
    return false;
  }
  // Every earlier mark of the same build is dropped, so the file holds at most one per build after
  // this write.
  std::erase_if(marks, [&](const BadBuild& mark) { return IsBadBuildOf(mark, record); });
  marks.push_back({.product = record.product,
                   .versionKey = VersionKeyOf(record),
                   .beta = record.beta,
                   .build = record.build,
                   .reason = reason,
                   .replacement = {},
                   .why = BadBuildWhy::FailedStart});
  const std::wstring path = JoinPath(folder, kBadBuildsFile);
  // The file is created readable and writable by its owner only (0600).
  if (!WriteFileReplacing(path, FormatMarks(marks), 0600, code)) {
    error = L"The mark of a bad build could not be kept in " + path + L" - " + SystemErrorText(code);
    return false;
  }
  return true;
}

}  // namespace fw
