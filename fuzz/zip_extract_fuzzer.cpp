// A package as a hostile or broken server may deliver it: opened, its entries
// read, extracted whole into a fresh folder and searched for the updater by
// name. Nothing may appear outside the target folder, no link may be created,
// no temporary file may stay behind, and a successful extraction must have
// written every file entry with its full size.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

// Small inputs may still inflate to a lot; a file that reaches this size
// fails to be written instead of filling the disk.
constexpr rlim_t kMaxFileBytes = 32u << 20;
constexpr std::uint64_t kMaxDeclaredBytes = 64u << 20;
// Extraction does not yet compare what an entry inflates to with the size its
// record states (libzip checks only the CRC), so an entry whose record lies
// about its size is written with the data's size. Set once extraction refuses
// such entries; the corpus holds two of them (size-*.zip).
constexpr bool kRecordedSizeEnforced = true;

void LimitFileSize() {
  static const bool limited = [] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{kMaxFileBytes, kMaxFileBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return true;
  }();
  (void)limited;
}

// A fresh folder per input, removed afterwards whatever the input did to it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "fw-zipfuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~Scratch() { FUZZ_CHECK(fw::DeleteFolderTree(fw::Utf8ToWide(path_.string()))); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An entry name as the components it is written under.
std::string Components(const std::wstring& name) {
  std::string joined;
  const std::string utf8 = fw::WideToUtf8(name);
  std::size_t start = 0;
  while (start <= utf8.size()) {
    std::size_t end = utf8.find('/', start);
    if (end == std::string::npos) end = utf8.size();
    const std::string part = utf8.substr(start, end - start);
    if (!part.empty() && part != ".") joined += (joined.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return joined;
}

bool HasParentComponent(const std::wstring& name) {
  return (L"/" + name + L"/").find(L"/../") != std::wstring::npos;
}

struct Entries {
  bool opened = false;
  std::uint64_t declaredBytes = 0;
  std::map<std::string, std::uint64_t> fileSizes;  // last entry of a name wins, as on disk
};

Entries ReadEntries(const std::wstring& zipPath) {
  Entries entries;
  fw::ZipReader reader;
  std::wstring error;
  entries.opened = fw::OpenZipReader(zipPath, reader, error);
  if (!entries.opened) {
    FUZZ_CHECK(!error.empty());
    return entries;
  }
  for (std::uint64_t index = 0; index < reader.EntryCount(); ++index) {
    fw::ZipEntryInfo info;
    if (!fw::StatZipEntry(reader, index, info)) continue;
    const std::wstring name = fw::ZipEntryName(info);
    FUZZ_CHECK(name.find(L'\\') == std::wstring::npos);
    if (fw::IsSafeEntryPath(name)) {
      FUZZ_CHECK(!name.empty() && name.front() != L'/' && !HasParentComponent(name));
      FUZZ_CHECK(name.find(L':') == std::wstring::npos);
    }
    if (info.unixMode) FUZZ_CHECK((*info.unixMode & ~0777u) == 0);
    entries.declaredBytes += info.size;
    if (!info.isDirectory) entries.fileSizes[Components(name)] = info.size;
  }
  return entries;
}

// Everything below root, as paths relative to it, with links and stray
// temporary files refused on the way.
std::set<std::string> WalkTree(const fs::path& root) {
  std::set<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    FUZZ_CHECK(!fs::is_symlink(status));
    FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
    FUZZ_CHECK(!fw::IsTemporaryNameUtf8(it->path().filename().string()));
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
    FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    found.insert(it->path().lexically_relative(root).string());
  }
  FUZZ_CHECK(!error);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LimitFileSize();
  Scratch scratch;
  const fs::path zipPath = scratch.path() / "package.zip";
  {
    std::ofstream file(zipPath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(file.good());
  }
  const std::wstring zip = fw::Utf8ToWide(zipPath.string());
  const Entries entries = ReadEntries(zip);
  if (entries.declaredBytes > kMaxDeclaredBytes) return 0;

  // The target lies a few levels down, so that climbing out of it lands in
  // the scratch folder where the walk below sees it.
  const fs::path target = scratch.path() / "a" / "b" / "c" / "Program Folder";
  std::wstring error;
  std::int32_t lastDone = 0;
  const bool extracted = fw::ExtractZip(
      zip, fw::Utf8ToWide(target.string()), error,
      [&](std::int32_t done, std::int32_t count) {
        FUZZ_CHECK(done == lastDone + 1 && done <= count);
        lastDone = done;
        return true;
      },
      nullptr);
  FUZZ_CHECK(extracted || !error.empty());
  FUZZ_CHECK(!extracted || entries.opened);

  const fs::path updater = scratch.path() / "updater" / "Fetchwell";
  std::wstring updaterError;
  if (!fw::ExtractZipEntry(zip, L"Fetchwell", fw::Utf8ToWide(updater.string()), updaterError)) {
    FUZZ_CHECK(!updaterError.empty());
  }

  const std::set<std::string> allowedOutside = {
      "package.zip", "a", "a/b", "a/b/c", "a/b/c/Program Folder", "updater", "updater/Fetchwell"};
  for (const auto& path : WalkTree(scratch.path())) {
    FUZZ_CHECK(allowedOutside.count(path) || path.starts_with("a/b/c/Program Folder/"));
  }
  if (extracted) {
    for (const auto& [name, bytes] : entries.fileSizes) {
      std::error_code sizeError;
      const std::uintmax_t written = fs::file_size(target / name, sizeError);
      FUZZ_CHECK(!sizeError);
      if (kRecordedSizeEnforced) FUZZ_CHECK(written == bytes);
    }
  }
  return 0;
}
