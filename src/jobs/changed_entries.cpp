/*
 * Plans how to get a new zip package by fetching only some byte ranges, and writes what those
 * ranges give. PlanChanges cuts the package into spans sorted by offset (leading bytes, one per
 * entry, the central directory last), marks which entries the folder lacks and which can be copied
 * from a cached older package, and merges the spans to fetch into ranges. A PlannedFileWriter is
 * then opened, fed the fetched bytes in increasing offset order, and finished; it fills skipped
 * spans from the old package and writes either the whole package or a smaller zip of the entries
 * to install. ChangedEntriesText words the plan for the log.
 */
#include "jobs/changed_entries.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "archive/zip_reader.h"
#include "common/fs_path.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// What extraction gives a file whose entry stores no mode: executable when
// its content starts like a program.
unsigned DefaultModeOf(const std::wstring& path) {
  // A file that cannot be read gives no bytes and so gets 0644.
  std::ifstream in(ToFsPath(path), std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  const auto got = in.gcount();
  const bool elf = got >= 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  const bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  return elf || script ? 0755 : 0644;
}

// Whether the installed file already is what extracting the entry would make of it.
bool InstalledAsEntry(const std::wstring& folder, const EntryFacts& facts, const ManifestEntry& entry,
                      HashedFiles& hashed) {
  // Directories, links and unsafe names never count as installed, so their entries are always
  // marked to install.
  if (facts.isDirectory || facts.isSymlink || !IsSafeEntryPath(facts.name)) return false;
  // A link on the way could show a file outside the folder as the installed one.
  if (QueryEntryBelow(folder, facts.name) != EntryKind::File) return false;
  const std::wstring path = JoinPath(folder, facts.name);
  InstalledFileFacts installed;
  // Size and modification time are compared first, so the hash is only computed for a likely
  // match.
  if (!GetInstalledFileFacts(path, installed) || installed.size != entry.size ||
      installed.modifiedTime != facts.modifiedTime)
    return false;
  if (installed.hasModeBits) {
    // A stored mode is masked to 0755, so 0775 expects 0755; without one, the mode follows the
    // file's first bytes.
    const unsigned expected = facts.unixMode ? (*facts.unixMode & 0755) : DefaultModeOf(path);
    if ((installed.modeBits & 07777) != expected) return false;
  }
  // InstalledFileSha256 gets the `hashed` record, which PlanChanges' caller writes back
  // afterwards.
  return InstalledFileSha256(path, facts.name, installed, hashed) == entry.sha256;
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, std::size_t length, std::string& bytes) {
  bytes.resize(length);
  // clear() drops an end-of-file or fail state from an earlier read, which would otherwise make
  // the seek and read do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // True only when the whole length was read.
  return in.gcount() == static_cast<std::streamsize>(length);
}

// Spans of a zip table: each entry's from its offset to the next one's.
bool SpanLengths(const ManifestZip& zip, std::uint64_t fileSize, std::vector<std::uint64_t>& lengths,
                 std::uint64_t& firstOffset) {
  // Entries are ordered by local header offset, but each length is stored at the entry's own
  // index.
  std::vector<std::size_t> order(zip.entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return zip.entries[a].localHeaderOffset < zip.entries[b].localHeaderOffset;
  });
  lengths.assign(order.size(), 0);
  // With no entries, everything before the central directory is the leading span.
  firstOffset = order.empty() ? zip.centralDirectoryOffset : zip.entries[order.front()].localHeaderOffset;
  if (zip.centralDirectoryOffset + zip.centralDirectorySize > fileSize) return false;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint64_t start = zip.entries[order[k]].localHeaderOffset;
    const std::uint64_t end =
        k + 1 < order.size() ? zip.entries[order[k + 1]].localHeaderOffset : zip.centralDirectoryOffset;
    // Two entries at the same offset, or a next offset before this one, make the table unusable.
    if (end <= start) return false;
    lengths[order[k]] = end - start;
  }
  return true;
}

// Makes the span from the old package when it holds the same content with
// the same compression, laid out to the same length.
void TakeFromOld(PlannedSpan& span, const CentralRecord& record, const ManifestEntry& entry,
                 const std::multimap<std::string, std::size_t>& oldBySha, const ManifestZip& oldZip,
                 const std::vector<std::uint64_t>& oldLengths, std::ifstream& old) {
  // An entry without a SHA-256 can never be matched.
  if (entry.sha256.empty()) return;
  const auto [first, last] = oldBySha.equal_range(entry.sha256);
  for (auto it = first; it != last; ++it) {
    const ManifestEntry& candidate = oldZip.entries[it->second];
    // The old entry must have the same method, CRC and both sizes, so its compressed bytes can be
    // copied unchanged.
    if (candidate.method != entry.method || candidate.crc32 != entry.crc32 ||
        candidate.compressedSize != entry.compressedSize || candidate.size != entry.size)
      continue;
    std::string head;
    // A failed read of the fixed header ends the search for this entry; the other failures below
    // only skip the candidate.
    if (!ReadAt(old, candidate.localHeaderOffset, kLocalHeaderFixedBytes, head)) return;
    const std::uint64_t headerLength = LocalHeaderLength(head);
    const std::uint64_t oldLength = oldLengths[it->second];
    // A header length of zero marks an unusable header; header plus data must fit within the old
    // entry's span.
    if (headerLength == 0 || headerLength + candidate.compressedSize > oldLength ||
        !ReadAt(old, candidate.localHeaderOffset, static_cast<std::size_t>(headerLength), head))
      continue;
    std::string header = LocalHeaderFor(record, head);
    // The new header plus everything after the old header (data and any trailer up to the next
    // entry) must fill the new span exactly, so every later offset stays where the central
    // directory says. Example: old span 1060 with a 60-byte header leaves 1000; a 64-byte new
    // header needs a span of 1064.
    if (header.size() + (oldLength - headerLength) != span.length) continue;
    span.fromOld = true;
    span.header = std::move(header);
    // FillUpTo copies from this offset, just past the old header.
    span.oldRestOffset = candidate.localHeaderOffset + headerLength;
    return;
  }
}

PlannedSpan MakeSpan(std::size_t entry, std::uint64_t offset, std::uint64_t length) {
  PlannedSpan span;
  span.entry = entry;
  span.offset = offset;
  span.length = length;
  return span;
}

}  // namespace

bool PlanChanges(const ManifestFile& file, const std::vector<CentralRecord>& records,
                 const std::vector<EntryFacts>& facts, const std::wstring& folder, HashedFiles& hashed,
                 const CachedPackage* old, std::uint64_t mergeGapBytes, std::size_t maxRanges,
                 ChangePlan& plan, std::string& error) {
  // The plan is reset first, so nothing of an earlier plan remains.
  plan = ChangePlan{};
  const ManifestZip& zip = *file.zip;
  const auto& entries = zip.entries;
  if (records.size() != entries.size() || facts.size() != entries.size()) {
    error = "the central directory does not list the manifest's entries";
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CentralRecord& r = records[i];
    const ManifestEntry& e = entries[i];
    // Each central record must agree with the manifest entry at the same index on every field,
    // since the plan uses both by index.
    if (r.name != e.name || r.method != e.method || r.crc32 != e.crc32 ||
        r.compressedSize != e.compressedSize || r.size != e.size ||
        r.localHeaderOffset != e.localHeaderOffset) {
      error = "the central directory and the manifest disagree about entry " + std::to_string(i + 1);
      return false;
    }
  }
  std::vector<std::uint64_t> lengths;
  std::uint64_t firstOffset = 0;
  if (!SpanLengths(zip, file.size, lengths, firstOffset) ||
      zip.centralDirectoryOffset + zip.centralDirectorySize > file.size) {
    error = "the manifest's entry table does not fit the package";
    return false;
  }

  std::multimap<std::string, std::size_t> oldBySha;
  std::vector<std::uint64_t> oldLengths;
  std::ifstream oldFile;
  // Any step that fails with the old package drops it, and the plan then fetches without a base.
  if (old) {
    std::uint64_t ignored = 0;
    if (!SpanLengths(*old->file->zip, old->file->size, oldLengths, ignored)) old = nullptr;
  }
  if (old) {
    oldFile.open(ToFsPath(old->path), std::ios::binary);
    if (!oldFile) old = nullptr;
  }
  if (old) {
    for (std::size_t i = 0; i < old->file->zip->entries.size(); ++i)
      oldBySha.emplace(old->file->zip->entries[i].sha256, i);
  }
  // With a base the whole package is put together; without one only the entries to install are
  // written.
  plan.rebuild = old != nullptr;

  // Bytes before the first entry get a span with no entry, so every byte up to the central
  // directory belongs to a span.
  if (firstOffset > 0) plan.spans.push_back(MakeSpan(PlannedSpan::kNoEntry, 0, firstOffset));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PlannedSpan span = MakeSpan(i, entries[i].localHeaderOffset, lengths[i]);
    const bool isFile = !facts[i].isDirectory;
    // Directories are planned to install, but only files are counted in the totals.
    span.install = !InstalledAsEntry(folder, facts[i], entries[i], hashed);
    if (isFile) {
      ++plan.files;
      if (span.install) ++plan.changedFiles;
    }
    if (old) TakeFromOld(span, records[i], entries[i], oldBySha, *old->file->zip, oldLengths, oldFile);
    plan.spans.push_back(std::move(span));
  }
  std::sort(plan.spans.begin(), plan.spans.end(),
            [](const PlannedSpan& a, const PlannedSpan& b) { return a.offset < b.offset; });
  // Appended after the sort, so the central directory is always the last span, which FillUpTo,
  // Feed and Finish rely on.
  plan.spans.push_back(
      MakeSpan(PlannedSpan::kNoEntry, zip.centralDirectoryOffset, file.size - zip.centralDirectoryOffset));
  plan.spanOfEntry.assign(entries.size(), 0);
  // Maps each entry index to its span's position in the sorted list.
  for (std::size_t k = 0; k < plan.spans.size(); ++k) {
    if (plan.spans[k].entry != PlannedSpan::kNoEntry) plan.spanOfEntry[plan.spans[k].entry] = k;
  }

  std::vector<ByteRange> wanted;
  // The last span is left out: the central directory has already been fetched.
  for (std::size_t k = 0; k + 1 < plan.spans.size(); ++k) {
    const PlannedSpan& span = plan.spans[k];
    // A rebuild fetches every span it cannot copy from the old package, leading bytes included;
    // otherwise it fetches the entries to install and the spans without an entry.
    const bool needed = plan.rebuild ? !span.fromOld : (span.install || span.entry == PlannedSpan::kNoEntry);
    if (needed) wanted.push_back({span.offset, span.length});
  }
  plan.ranges = MergeRanges(std::move(wanted), mergeGapBytes, maxRanges);
  // fetchBytes counts the merged ranges, gap bytes included, so it can exceed the sum of the
  // wanted spans.
  for (const ByteRange& range : plan.ranges) plan.fetchBytes += range.length;
  return true;
}

// newOffsets_ holds one position per entry in the file being written.
PlannedFileWriter::PlannedFileWriter(const ChangePlan& plan, Kind kind,
                                     const std::vector<CentralRecord>& records, std::string centralAndEnd,
                                     std::wstring oldPath)
    : plan_(plan),
      kind_(kind),
      records_(records),
      centralAndEnd_(std::move(centralAndEnd)),
      oldPath_(std::move(oldPath)),
      newOffsets_(records.size(), 0) {}

// Must succeed before Feed or Finish write anything.
bool PlannedFileWriter::Open(const std::wstring& path, std::string& error) {
  std::uint32_t code = 0;
  if (!out_.Open(path, false, code)) {
    error = "cannot write " + WideToUtf8(path);
    return false;
  }
  return true;
}

// The entries-to-install file drops the leading bytes and every entry that is already installed.
bool PlannedFileWriter::Wanted(const PlannedSpan& span) const {
  if (kind_ == Kind::WholePackage) return true;
  return span.install && span.entry != PlannedSpan::kNoEntry;
}

// Every written byte goes through both hashes and written_, so written_ is always the offset of
// the next byte in the output.
bool PlannedFileWriter::Write(const char* data, std::size_t size, std::string& error) {
  std::uint32_t code = 0;
  if (!out_.WriteAll(data, size, code)) {
    error = "cannot write the package";
    return false;
  }
  sha256_.Update(data, size);
  md5_.Update(data, size);
  written_ += size;
  return true;
}

bool PlannedFileWriter::FillUpTo(std::uint64_t offset, std::string& error) {
  // The central directory span is never filled here; Finish writes it from memory.
  const std::size_t last = plan_.spans.size() - 1;  // the central directory: written by Finish
  // Walks over every span that ends at or before `offset`, that is, spans no fetched bytes will
  // cover.
  while (span_ < last && plan_.spans[span_].offset + plan_.spans[span_].length <= offset) {
    const PlannedSpan& span = plan_.spans[span_];
    if (Wanted(span)) {
      // A wanted span that is skipped must be copied from the old package and start at the cursor;
      // anything else means fetched bytes are missing.
      if (!span.fromOld || cursor_ != span.offset) {
        error = "bytes of the package did not arrive";
        return false;
      }
      // The entry's new position is recorded before its header, which is where its local header
      // starts.
      if (span.entry != PlannedSpan::kNoEntry) newOffsets_[span.entry] = written_;
      if (!Write(span.header.data(), span.header.size(), error)) return false;
      std::ifstream old(ToFsPath(oldPath_), std::ios::binary);
      old.seekg(static_cast<std::streamoff>(span.oldRestOffset));
      std::vector<char> buffer(262144);
      // What follows the new header is the old span's rest, of the same length as checked in
      // TakeFromOld.
      std::uint64_t left = span.length - span.header.size();
      while (left > 0) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        if (!old.read(buffer.data(), want)) {
          error = "the cached package could not be read";
          return false;
        }
        if (!Write(buffer.data(), static_cast<std::size_t>(want), error)) return false;
        left -= static_cast<std::uint64_t>(want);
      }
    }
    // The cursor passes the span whether it was written or not.
    cursor_ = span.offset + span.length;
    ++span_;
  }
  return true;
}

bool PlannedFileWriter::Feed(std::uint64_t offset, const char* data, std::size_t size, std::string& error) {
  // A jump forward first fills the spans in between; afterwards the data must start exactly at the
  // cursor, so data starting inside an unfilled span or behind the cursor fails.
  if (offset > cursor_ && !FillUpTo(offset, error)) return false;
  if (offset != cursor_) {
    error = "bytes of the package arrived out of order";
    return false;
  }
  const std::size_t last = plan_.spans.size() - 1;
  while (size > 0) {
    // Bytes reaching the central directory span are refused, since Finish writes it.
    if (span_ >= last) {
      error = "bytes past the entries arrived";
      return false;
    }
    const PlannedSpan& span = plan_.spans[span_];
    const std::uint64_t spanEnd = span.offset + span.length;
    // A chunk can cross spans: with the cursor at 100, a span ending at 150 and 80 bytes given, 50
    // go to this span and 30 to the next.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(spanEnd - cursor_, size));
    if (Wanted(span)) {
      if (cursor_ == span.offset && span.entry != PlannedSpan::kNoEntry) newOffsets_[span.entry] = written_;
      if (!Write(data, take, error)) return false;
    }
    data += take;
    size -= take;
    cursor_ += take;
    if (cursor_ == spanEnd) ++span_;
  }
  return true;
}

bool PlannedFileWriter::Finish(std::string& error) {
  // Fills every span left before the central directory, so the output is complete up to it.
  if (!FillUpTo(plan_.spans.back().offset, error)) return false;
  if (kind_ == Kind::WholePackage) {
    // Spans keep their lengths, so the fetched central directory and end records still fit the
    // rebuilt package unchanged.
    if (!Write(centralAndEnd_.data(), centralAndEnd_.size(), error)) return false;
  } else {
    std::string central;
    std::size_t count = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (!plan_.spans[plan_.spanOfEntry[i]].install) continue;
      // Only entries to install are listed, each pointing to its new position; the 32-bit cast
      // holds because packages are limited below 4 GiB.
      central += WithLocalHeaderOffset(records_[i], static_cast<std::uint32_t>(newOffsets_[i]));
      ++count;
    }
    std::string end;
    // The central directory starts at written_, the end of the last entry written.
    if (!PlainEndRecords(count, written_, central.size(), end)) {
      error = "too many entries to install";
      return false;
    }
    central += end;
    if (!Write(central.data(), central.size(), error)) return false;
  }
  out_.Close();
  return true;
}

std::wstring ChangedEntriesText(const std::wstring& label, const ChangePlan& plan,
                                std::uint64_t packageBytes) {
  // Inserts a comma before every third digit from the right: 1234567 becomes "1,234,567".
  const auto grouped = [](std::uint64_t value) {
    std::wstring digits = std::to_wstring(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
      digits.insert(static_cast<std::size_t>(at), L",");
    return digits;
  };
  // Three significant digits: "457 MB", "12.1 MB".
  const auto size = [](std::uint64_t bytes) {
    constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024;
    const auto value = static_cast<double>(bytes);
    const auto shown = [](double amount, const wchar_t* unit) {
      // At 99.95 or above one decimal would round to "100.0", so whole units are shown instead.
      return FormatText(amount >= 99.95 ? L"%.0f %s" : L"%.1f %s", amount, std::wstring(unit));
    };
    if (value >= kGB) return shown(value / kGB, L"GB");
    if (value >= kMB) return shown(value / kMB, L"MB");
    if (value >= kKB) return shown(value / kKB, L"KB");
    // Below one kilobyte the plain byte count is shown.
    return FormatText(L"%llu B", static_cast<unsigned long long>(bytes));
  };
  return FormatText(L"%s: %s of %s files changed, %s to download instead of %s", label,
                    grouped(plan.changedFiles), grouped(plan.files), size(plan.fetchBytes),
                    size(packageBytes));
}

}  // namespace fw
