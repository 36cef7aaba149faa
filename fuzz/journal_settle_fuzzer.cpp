// A hostile journal obeyed by the next start: settling it may change the
// installation folder it names and nothing else. Each input is a journal in
// which "@DIR@" stands for a fresh folder holding an installation (Prog),
// its backup (Prog-Backup/Backup-1.zip), a cached package (cache/pkg.zip),
// the updater and a neighbour (outside) that no journal may touch. The
// journal is put where Prog's journal belongs and settled with the cache and
// the updater as the only trusted sources. Afterwards the neighbour, the
// package and the updater are as they were, a journal that was set aside
// changed nothing, a settled folder holds no temporary file, and every log
// line is one line.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "jobs/apply_journal.h"
#include "jobs/folder_lock.h"
#include "jobs/journal_settle.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  FUZZ_CHECK(file.good());
}

std::wstring Wide(const fs::path& path) { return fw::Utf8ToWide(path.string()); }

// Everything below root with its content (folders as "/"), links included as such.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return tree;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    const std::string name = it->path().lexically_relative(root).string();
    if (fs::is_symlink(status)) {
      tree[name] = "->" + fs::read_symlink(it->path(), error).string();
    } else if (fs::is_directory(status)) {
      tree[name] = "/";
    } else {
      FUZZ_CHECK(fw::ReadFileBytes(Wide(it->path()), tree[name]));
    }
  }
  FUZZ_CHECK(!error);
  return tree;
}

// The per-run folder and the zips every input starts from.
struct Fixture {
  fs::path root;
  fs::path backupZip;
  fs::path packageZip;
};

// Never destroyed, so that the exit handler that removes the folder can still name it.
const Fixture& Prepared() {
  static const Fixture* const fixture = [] {
    auto* made = new Fixture;
    std::string pattern = (fs::temp_directory_path() / "fw-settlefuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    made->root = pattern;
    std::atexit([] { fw::DeleteFolderTree(Wide(Prepared().root)); });
    const fs::path old = made->root / "template" / "old";
    Write(old / "a.txt", "old a");
    Write(old / "sub" / "b.txt", "old b");
    Write(old / "gone.txt", "only before");
    const fs::path fresh = made->root / "template" / "new";
    Write(fresh / "a.txt", "new a");
    Write(fresh / "sub" / "c.txt", "new c");
    made->backupZip = made->root / "template" / "backup.zip";
    made->packageZip = made->root / "template" / "pkg.zip";
    std::wstring error;
    FUZZ_CHECK(fw::CreateZipFromFolder(Wide(old), Wide(made->backupZip), error));
    FUZZ_CHECK(fw::CreateZipFromFolder(Wide(fresh), Wide(made->packageZip), error));
    return made;
  }();
  return *fixture;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& fixture = Prepared();
  const fs::path run = fixture.root / "run";
  fw::DeleteFolderTree(Wide(run));
  Write(run / "Prog" / "a.txt", "old a");
  Write(run / "Prog" / "sub" / "b.txt", "old b");
  Write(run / "Prog" / "gone.txt", "only before");
  Write(run / "outside" / "keep.txt", "keep");
  Write(run / "updater", "updater");
  fs::create_directories(run / "Prog-Backup");
  fs::create_directories(run / "cache");
  fs::copy_file(fixture.backupZip, run / "Prog-Backup" / "Backup-1.zip");
  fs::copy_file(fixture.packageZip, run / "cache" / "pkg.zip");

  const std::wstring folder = Wide(run / "Prog");
  const std::wstring state = Wide(run / "state");
  const std::wstring journalPath = fw::JournalPathForKey(state, fw::FolderKey(folder));
  Write(fs::path(fw::WideToUtf8(journalPath)),
        ReplaceAll(std::string(reinterpret_cast<const char*>(data), size), "@DIR@", run.string()));

  const auto outsideBefore = Snapshot(run / "outside");
  const auto progBefore = Snapshot(run / "Prog");
  const auto cacheBefore = Snapshot(run / "cache");
  fw::SettleTrust trust;
  trust.packageFolders = {Wide(run / "cache")};
  trust.updaterPath = Wide(run / "updater");
  std::vector<std::wstring> log;
  const fw::SettleResult result =
      fw::SettleJournal(journalPath, trust, [&log](const std::wstring& line) { log.push_back(line); });

  FUZZ_CHECK(Snapshot(run / "outside") == outsideBefore);
  FUZZ_CHECK(Snapshot(run / "cache") == cacheBefore);
  std::string updater;
  FUZZ_CHECK(fw::ReadFileBytes(Wide(run / "updater"), updater) && updater == "updater");
  for (const auto& entry : fs::directory_iterator(run)) {
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(name == "Prog" || name == "Prog-Backup" || name == "outside" || name == "cache" ||
               name == "updater" || name == "state");
  }
  if (result == fw::SettleResult::SetAside) FUZZ_CHECK(Snapshot(run / "Prog") == progBefore);
  if (result == fw::SettleResult::Settled) {
    for (const auto& [name, content] : Snapshot(run / "Prog")) {
      FUZZ_CHECK(!fw::IsTemporaryNameUtf8(fs::path(name).filename().string()));
    }
  }
  for (const std::wstring& line : log) {
    for (const wchar_t c : line) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  }
  return 0;
}
