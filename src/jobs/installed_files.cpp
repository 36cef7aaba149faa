/*
 * Keeps, for each installation folder, a UTF-8 text file with one line per installed file giving
 * its size, time and SHA-256. The map is read once, InstalledFileSha256 reuses an entry while the
 * size and time still match or hashes the file again and updates the map in memory, and the map is
 * then written back.
 */
#include "jobs/installed_files.h"

#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {

std::wstring HashedFilesPath(const std::wstring& stateFolder, const std::wstring& folderKey) {
  return JoinPath(JoinPath(stateFolder, L"installed-files"), folderKey);
}

HashedFiles ReadHashedFiles(const std::wstring& path) {
  HashedFiles files;
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return files;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\n', start);
    const std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? bytes.size() : end + 1;
    // SIZE TAB TIME TAB SHA256 TAB NAME
    const auto t1 = line.find('\t');
    const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    const auto t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    // A line with fewer than three tabs, including an empty one, or a hash field that is not
    // exactly 64 characters, makes the whole record read as empty.
    if (t3 == std::string::npos || t3 - t2 - 1 != 64) return {};
    try {
      // stoull and stoll throw on text that is not a number or is out of range; the catch turns
      // that into an empty record as well.
      HashedFile file{std::stoull(line.substr(0, t1)), std::stoll(line.substr(t1 + 1, t2 - t1 - 1)),
                      line.substr(t2 + 1, 64)};
      files[Utf8ToWide(line.substr(t3 + 1))] = std::move(file);
    } catch (const std::exception&) {
      return {};
    }
  }
  return files;
}

bool WriteHashedFiles(const std::wstring& path, const HashedFiles& files) {
  std::string bytes;
  for (const auto& [name, file] : files) {
    const std::string utf8 = WideToUtf8(name);
    // A tab or newline in a name would break the line apart when it is read back.
    if (utf8.find_first_of("\t\n") != std::string::npos) continue;  // hashed again next time
    bytes += std::to_string(file.size) + "\t" + std::to_string(file.modifiedTime) + "\t" + file.sha256 +
             "\t" + utf8 + "\n";
  }
  // The result is not checked; a missing folder makes WriteFileReplacing fail and return false.
  CreateFolderTree(GetParentFolder(path));
  std::uint32_t code = 0;
  return WriteFileReplacing(path, bytes, 0600, code);
}

std::string InstalledFileSha256(const std::wstring& path, const std::wstring& name,
                                const InstalledFileFacts& facts, HashedFiles& record) {
  const auto known = record.find(name);
  // A change in either the size or the time forces a new hash.
  if (known != record.end() && known->second.size == facts.size &&
      known->second.modifiedTime == facts.modifiedTime)
    return known->second.sha256;
  const std::string sha256 = WideToUtf8(FileHash(path, L"SHA256", 32));
  if (sha256.empty()) {
    // The entry is dropped so that an old hash is not kept for a file that cannot be read.
    record.erase(name);
    return {};
  }
  record[name] = {facts.size, facts.modifiedTime, sha256};
  return sha256;
}

}  // namespace fw
