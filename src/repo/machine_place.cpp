#include "repo/machine_place.h"

#include <sodium.h>

#include <array>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/locked_file.h"
#include "common/paths.h"
#include "common/system_error.h"

namespace fw {
namespace {

constexpr std::size_t kIdBytes = 16;
// Another run holds the lock only while it writes a few bytes.
constexpr int kLockWaitMs = 10000;

bool IsMachineId(std::string_view text) {
  if (text.size() != kIdBytes * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The id in the file; empty when nothing usable stands there, with `refused`
// set when what stands there must not be replaced (a link, a folder).
std::string ReadMachineId(const std::wstring& folder, bool& refused) {
  const EntryKind kind = QueryEntryBelow(folder, kMachineIdFile);
  refused = kind == EntryKind::Folder || kind == EntryKind::Other;
  std::string bytes;
  if (kind != EntryKind::File || !ReadFileBytes(JoinPath(folder, kMachineIdFile), bytes)) return {};
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return IsMachineId(bytes) ? bytes : std::string();
}

std::string NewMachineId() {
  std::array<unsigned char, kIdBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, kIdBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return hex.data();
}

}  // namespace

bool LoadMachineId(const std::wstring& folder, std::string& id, std::wstring& error) {
  const std::wstring path = JoinPath(folder, kMachineIdFile);
  bool refused = false;
  id = ReadMachineId(folder, refused);
  if (!id.empty()) return true;
  if (sodium_init() < 0) {
    error = L"no random numbers for the machine id";
    return false;
  }
  CreateFolderTree(folder);
  LockedWriteFile lock;
  std::uint32_t code = 0;
  bool notAFile = false;
  if (!lock.OpenWaiting(JoinPath(folder, kMachineIdLockFile), true, kLockWaitMs, code, &notAFile)) {
    error = L"the machine id could not be locked: " + JoinPath(folder, kMachineIdLockFile) + L" - " +
            (notAFile ? std::wstring(L"not a regular file") : SystemErrorText(code));
    return false;
  }
  // Another run may have made it while this one waited.
  id = ReadMachineId(folder, refused);
  if (!id.empty()) return true;
  if (refused) {
    error = path + L" is not a regular file";
    return false;
  }
  const std::string made = NewMachineId();
  if (!WriteFileReplacing(path, made + "\n", 0600, code)) {
    error = L"the machine id could not be kept in " + path + L" - " + SystemErrorText(code);
    return false;
  }
  id = made;
  return true;
}

}  // namespace fw
