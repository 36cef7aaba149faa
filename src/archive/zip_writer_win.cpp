// Zip creation on Windows: the source tree listed and read through handles.
// Junctions and links are skipped, never followed. Windows files have no
// Unix modes: folders are stored 0755, files 0644, read-only files 0444.

#include <windows.h>

#include <memory>
#include <string_view>

#include "archive/zip_source.h"
#include "common/file_system.h"
#include "common/handles_win.h"
#include "common/long_path_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw::zipdetail {
namespace {

// The values carry the Unix type bits as well as the permissions: 040000 marks a folder and
// 0100000 a regular file. Windows has no permission bits, so these three values are the only modes
// entries get here.
constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kReadOnlyFileMode = 0100444;

// FILETIME counts 100-nanosecond ticks. Dividing by 10000000 gives whole seconds, dropping any
// fraction, and subtracting 11644473600 moves the count to the Unix epoch. For example,
// 116444736000000000 ticks gives 0.
std::int64_t UnixTime(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

}  // namespace

struct SourceFile::State {
  UniqueHandle handle;
};

SourceFile::SourceFile() : state_(std::make_unique<State>()) {}
SourceFile::~SourceFile() = default;

bool SourceFile::Read(std::span<char> room, std::size_t& got, std::wstring& reason) {
  DWORD n = 0;
  // ReadFile takes a DWORD count, so a larger span is capped at 0x40000000 bytes. The caller must
  // therefore expect got to be less than room.size(); zero means end of file on this synchronous
  // handle.
  const DWORD want = room.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room.size());
  if (!ReadFile(state_->handle.Get(), room.data(), want, &n, nullptr)) {
    reason = SystemErrorText(LastSystemError());
    return false;
  }
  got = n;
  return true;
}

struct SourceFolder::State {
  std::wstring path;
  UniqueFindHandle listing;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // found holds an item not yet returned

  // FindFirstFileW already fills found with the first item, so pending makes Next hand that item
  // out before it asks FindNextFileW for more. False when the folder cannot be listed.
  bool List(const std::wstring& folder) {
    path = folder;
    listing = UniqueFindHandle(FindFirstFileW(LongPath(JoinPath(path, L"*")).c_str(), &found));
    pending = listing.IsValid();
    return pending;
  }
};

SourceFolder::SourceFolder() : state_(std::make_unique<State>()) {}
SourceFolder::~SourceFolder() = default;

// Gives the entry-name prefix of folder below root. For root C:\src and folder C:\src\a\b, skip is
// 7 and the prefix becomes "a/b/"; for the root itself the prefix is empty. A folder outside root,
// or one no longer than the root plus its separator, gives nullptr.
std::unique_ptr<SourceFolder> SourceFolder::Open(const std::wstring& root, const std::wstring& folder,
                                                 std::string& prefix) {
  const std::wstring path = NormalizePath(folder);
  if (root.empty() || path.empty()) return nullptr;
  std::wstring wide;
  if (path != root) {
    const std::size_t skip = root.back() == L'\\' ? root.size() : root.size() + 1;
    if (path.size() <= skip || path.compare(0, root.size(), root) != 0) return nullptr;
    wide = path.substr(skip);
    for (wchar_t& c : wide) {
      if (c == L'\\') c = L'/';
    }
    wide += L"/";
    // The source folder itself may be reached through a link; nothing below it is.
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    // INVALID_FILE_ATTRIBUTES also covers a folder that is gone or cannot be queried.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return nullptr;
  }
  prefix = WideToUtf8(wide);
  std::unique_ptr<SourceFolder> opened(new SourceFolder());
  if (!opened->state_->List(path)) return nullptr;
  return opened;
}

bool SourceFolder::Next(SourceItem& item) {
  State& state = *state_;
  // Stops at the first failed FindNextFileW, whether it fails at the end of the listing or on an
  // error.
  while (state.pending || FindNextFileW(state.listing.Get(), &state.found)) {
    state.pending = false;
    const WIN32_FIND_DATAW& found = state.found;
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Leftovers of an interrupted write are not part of the installation.
    if (IsTemporaryName(name)) continue;
    // Links are never followed.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    // listedName keeps the exact UTF-16 name, so PathOf reopens the item by it; name is only the
    // UTF-8 form used for the entry.
    item.listedName = found.cFileName;
    item.name = WideToUtf8(item.listedName);
    item.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Every item, file or folder, gets the folder mode here; OpenFile then sets file.unixMode for
    // files.
    item.unixMode = kFolderMode;
    item.modifiedTime = UnixTime(found.ftLastWriteTime);
    return true;
  }
  return false;
}

std::unique_ptr<SourceFolder> SourceFolder::OpenFolder(const SourceItem& item) const {
  std::unique_ptr<SourceFolder> opened(new SourceFolder());
  // Lists by joined path; the reparse-point check was done when Next listed the item.
  if (!opened->state_->List(PathOf(item))) return nullptr;
  return opened;
}

SourceOpen SourceFolder::OpenFile(const SourceItem& item, SourceFile& file, std::wstring& reason) const {
  // Others may read the file meanwhile; a link standing here since the
  // listing is opened itself, not its target.
  UniqueHandle& handle = file.state_->handle;
  // Sharing leaves out FILE_SHARE_WRITE, so the open fails while another handle has the file open
  // for writing.
  handle = UniqueHandle(CreateFileW(LongPath(PathOf(item)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.IsValid()) {
    const DWORD code = GetLastError();
    // A file removed since the listing is reported as Gone, so it is skipped rather than failing
    // the zip.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return SourceOpen::Gone;
    reason = SystemErrorText(code);
    return SourceOpen::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    reason = SystemErrorText(LastSystemError());
    return SourceOpen::Failed;
  }
  // A folder or link standing at the name since the listing is skipped as Gone.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return SourceOpen::Gone;
  file.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  file.unixMode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? kReadOnlyFileMode : kFileMode;
  file.modifiedTime = UnixTime(info.ftLastWriteTime);
  return SourceOpen::Opened;
}

std::wstring SourceFolder::PathOf(const SourceItem& item) const {
  return JoinPath(state_->path, item.listedName);
}

// The zip and its folder take the access their parent passes on.
bool PrepareZipPlace(const std::wstring& /*sourceFolder*/, const std::wstring& zipFolder, ZipFileMode& mode) {
  if (!zipFolder.empty() && !CreateFolderTree(zipFolder)) return false;
  mode = ZipFileMode{};
  return true;
}

std::wstring OutputErrorText(std::uint32_t code) { return SystemErrorText(code); }

// Returns an empty view, since names here are UTF-8 converted from the UTF-16 listing rather than
// raw file-system bytes.
std::string_view ZipComment() { return {}; }

}  // namespace fw::zipdetail
