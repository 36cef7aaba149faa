// A job's journal as a crash, a full disk or another user's hand may leave
// it in the journals folder. A journal that is read must be written back and
// read again as the same journal: what the next start obeys is exactly what
// the file says.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_system.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "jobs/apply_journal.h"

namespace fs = std::filesystem;

namespace {

bool SamePackages(const std::vector<fw::JournalPackage>& a, const std::vector<fw::JournalPackage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].size != b[i].size || a[i].modifiedTime != b[i].modifiedTime)
      return false;
  }
  return true;
}

bool SameJournal(const fw::ApplyJournal& a, const fw::ApplyJournal& b) {
  return a.kind == b.kind && a.phase == b.phase && a.folder == b.folder &&
         a.folderExisted == b.folderExisted && a.backupPath == b.backupPath &&
         a.backupFolder == b.backupFolder && SamePackages(a.packages, b.packages) &&
         a.updaterSource == b.updaterSource && a.updaterSize == b.updaterSize &&
         a.updaterModifiedTime == b.updaterModifiedTime && a.replacedFiles == b.replacedFiles &&
         a.createdFiles == b.createdFiles && a.createdFolders == b.createdFolders &&
         a.stagedFiles == b.stagedFiles;
}

// One folder for the whole run; each input overwrites the same two files.
// Never destroyed, so that the exit handler that removes it can still name it.
const fs::path& Scratch() {
  static const fs::path* const folder = [] {
    std::string pattern = (fs::temp_directory_path() / "fw-journalfuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    const auto* made = new fs::path(pattern);
    std::atexit([] { fw::DeleteFolderTree(fw::Utf8ToWide(Scratch().string())); });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path read = Scratch() / "read.journal";
  {
    std::ofstream file(read, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(file.good());
  }
  fw::ApplyJournal journal;
  std::wstring error;
  if (!fw::ReadJournal(fw::Utf8ToWide(read.string()), journal, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!journal.folder.empty());
  const std::wstring written = fw::Utf8ToWide((Scratch() / "written.journal").string());
  FUZZ_CHECK(fw::WriteJournal(written, journal, error));
  fw::ApplyJournal again;
  FUZZ_CHECK(fw::ReadJournal(written, again, error));
  FUZZ_CHECK(SameJournal(journal, again));
  return 0;
}
