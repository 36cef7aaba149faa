#pragma once
// Staging an update's changed entries while they download: each entry to
// install whose folder already stands is written beside its target under a
// temporary name as its bytes arrive, so that the install step only renames
// it into place. Nothing is made or changed under a real name. Whatever
// was staged goes at once when staging stops, and when the staging is
// destroyed before Keep().

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/entry_stager.h"
#include "archive/zip_records.h"
#include "jobs/changed_entries.h"

namespace fw {

class ChangedEntryStaging {
 public:
  // Plans the entries to stage below folder (the plan must outlive this);
  // none when the plan rebuilds the package.
  ChangedEntryStaging(const ChangePlan& plan, const std::vector<CentralRecord>& records,
                      const std::vector<EntryFacts>& facts, const ManifestZip& zip, std::wstring folder);
  ~ChangedEntryStaging();
  ChangedEntryStaging(const ChangedEntryStaging&) = delete;
  ChangedEntryStaging& operator=(const ChangedEntryStaging&) = delete;

  // The staged files to be, below the folder ("/" between components): for
  // the journal, before the first byte.
  std::vector<std::wstring> Paths() const;
  // Stages nothing after all.
  void Cancel() { planned_.clear(); }

  // Bytes of the package at offset, in order. False with the reason when
  // staging stops here (everything staged so far is already removed); later
  // bytes are then ignored.
  bool Feed(std::uint64_t offset, const char* data, std::size_t size, std::wstring& reason);
  // Every planned entry is staged: keeps the files and returns them by entry
  // name (temporary name in the entry's folder). Otherwise removes what was
  // staged and returns none.
  std::unordered_map<std::wstring, std::string> Keep(std::uint64_t& stagedBytes);

 private:
  struct Planned {
    std::size_t span = 0;  // in the plan
    StagedEntryFacts facts;
    std::string temporaryName;
    std::wstring path;  // below the folder
  };
  void RemoveAll();

  const ChangePlan& plan_;
  std::wstring folder_;
  std::vector<Planned> planned_;  // by span
  EntryStager stager_;
  std::size_t next_ = 0;  // the entry being staged, or the next one
  bool begun_ = false;
  bool stopped_ = false;
  bool kept_ = false;
};

}  // namespace fw
