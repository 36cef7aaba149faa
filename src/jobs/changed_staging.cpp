/*
 * Stages changed package entries while their bytes download. The constructor picks the entries
 * that can be staged and orders them by span. Feed then walks the incoming byte stream across
 * those spans, one entry at a time: it begins each entry in the stager at the span's start and
 * ends it at the span's end. RemoveAll runs on any failure, from Keep when staging is incomplete,
 * and from the destructor when Keep was never reached. Keep hands over the temporary names only
 * when every planned entry was finished.
 */
#include "jobs/changed_staging.h"

#include <algorithm>
#include <map>

#include "archive/zip_reader.h"
#include "common/folder_tree.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw {

ChangedEntryStaging::ChangedEntryStaging(const ChangePlan& plan, const std::vector<CentralRecord>& records,
                                         const std::vector<EntryFacts>& facts, const ManifestZip& zip,
                                         std::wstring folder)
    : plan_(plan), folder_(std::move(folder)), stager_(folder_) {
  if (plan.rebuild) return;  // the rebuilt package is installed as a whole download is
  // A plain file in a folder that already stands there, stored in a way
  // that can be inflated as it arrives, its name once in the package.
  std::map<std::wstring, int> uses;
  for (const EntryFacts& entry : facts) ++uses[entry.name];
  for (std::size_t i = 0; i < records.size(); ++i) {
    const EntryFacts& entry = facts[i];
    const std::size_t span = plan.spanOfEntry[i];
    if (!plan.spans[span].install || entry.isDirectory || entry.isSymlink || !IsSafeEntryPath(entry.name) ||
        uses[entry.name] != 1 || !CanStageMethod(records[i].method, records[i].flags) ||
        zip.entries[i].sha256.empty())
      continue;
    const std::size_t slash = entry.name.rfind(L'/');
    const std::wstring parent = slash == std::wstring::npos ? L"" : entry.name.substr(0, slash);
    // Staging never makes folders, so an entry whose parent folder does not already exist is left
    // to the normal install.
    if (!parent.empty() && QueryEntryBelow(folder_, parent) != EntryKind::Folder) continue;
    const EntryKind target = QueryEntryBelow(folder_, entry.name);
    // A folder or other kind of entry already standing at the target name excludes the entry.
    if (target != EntryKind::File && target != EntryKind::Missing) continue;
    Planned item;
    item.span = span;
    item.facts = {entry.name,      records[i].method,    records[i].compressedSize,
                  records[i].size, records[i].crc32,     entry.modifiedTime,
                  entry.unixMode,  zip.entries[i].sha256};
    item.temporaryName = MakeTemporaryNameUtf8();
    // The temporary file sits in the same folder as its target, for example "bin/app" is staged as
    // "bin/" followed by the temporary name.
    item.path = (parent.empty() ? L"" : parent + L"/") + Utf8ToWide(item.temporaryName);
    planned_.push_back(std::move(item));
  }
  // Feed walks planned_ through next_ and needs the entries in package offset order.
  std::sort(planned_.begin(), planned_.end(),
            [](const Planned& a, const Planned& b) { return a.span < b.span; });
}

ChangedEntryStaging::~ChangedEntryStaging() {
  if (!kept_) RemoveAll();
}

std::vector<std::wstring> ChangedEntryStaging::Paths() const {
  std::vector<std::wstring> paths;
  for (const Planned& item : planned_) paths.push_back(item.path);
  return paths;
}

void ChangedEntryStaging::RemoveAll() {
  stager_.Abort();
  // Entries before next_ are those whose End was called. The bound on planned_.size() matters
  // after Cancel has emptied the list.
  for (std::size_t k = 0; k < next_ && k < planned_.size(); ++k) RemoveFileBelow(folder_, planned_[k].path);
  stopped_ = true;
}

bool ChangedEntryStaging::Feed(std::uint64_t offset, const char* data, std::size_t size,
                               std::wstring& reason) {
  const auto stop = [&](const std::wstring& why) {
    reason = why;
    RemoveAll();
    return false;
  };
  while (!stopped_ && next_ < planned_.size() && size > 0) {
    const Planned& item = planned_[next_];
    const PlannedSpan& span = plan_.spans[item.span];
    const std::uint64_t end = span.offset + span.length;
    // A chunk that ends before the next planned span holds nothing to stage.
    if (offset + size <= span.offset) return true;
    std::wstring failure;
    if (!begun_) {
      // The start of this span was already passed over, so the entry cannot be written whole. For
      // example, a span at 1000 and a chunk arriving at 1100.
      if (offset > span.offset) return stop(L"bytes of an entry did not arrive in order");
      const auto skip = static_cast<std::size_t>(span.offset - offset);
      data += skip;
      size -= skip;
      offset += skip;
      if (!stager_.Begin(item.facts, item.temporaryName, failure))
        return stop(item.facts.name + L" - " + failure);
      begun_ = true;
    }
    // With a span at 1000 of length 500: a chunk at 900 of size 300 skips 100 and takes 200. A
    // chunk at 1200 of size 400 then takes 300 and ends the entry at 1500. It leaves 100 bytes for
    // the next planned span in this same loop.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, size));
    if (!stager_.Feed(data, take, failure)) return stop(item.facts.name + L" - " + failure);
    data += take;
    size -= take;
    offset += take;
    if (offset == end) {
      begun_ = false;
      ++next_;  // before End: a failing End has already removed its file
      if (!stager_.End(failure)) return stop(item.facts.name + L" - " + failure);
    }
  }
  return true;
}

std::unordered_map<std::wstring, std::string> ChangedEntryStaging::Keep(std::uint64_t& stagedBytes) {
  std::unordered_map<std::wstring, std::string> staged;
  // After a stop, or before every planned entry has ended, nothing is handed out and the partial
  // files are removed.
  if (stopped_ || next_ != planned_.size()) {
    RemoveAll();
    return staged;
  }
  for (const Planned& item : planned_) {
    staged[item.facts.name] = item.temporaryName;
    // stagedBytes is added to, not reset.
    stagedBytes += item.facts.size;
  }
  kept_ = true;
  return staged;
}

}  // namespace fw
