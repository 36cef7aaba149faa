// Reading a zip's entries through: their content digests, for checking
// entries that arrived on their own against the digests a release
// publishes, and the check of a whole archive before it is restored.

#include <zip.h>

#include <functional>
#include <memory>
#include <vector>

#include "archive/zip_reader.h"
#include "common/file_hash.h"

namespace fw {

namespace {

// Reads every entry through (libzip checks each CRC at its end), holding it
// to its declared size; onData sees each file's bytes and onEntry its end
// (folder entries: onEntry alone, with isFolder set).
bool ReadEntriesThrough(const std::wstring& zipPath, std::wstring& error,
                        const std::function<void(const char* data, std::size_t length)>& onData,
                        const std::function<void(bool isFolder)>& onEntry) {
  ZipReader reader;
  if (!OpenZipReader(zipPath, reader, error)) return false;
  std::vector<char> buffer(262144);
  for (std::uint64_t index = 0; index < reader.EntryCount(); ++index) {
    ZipEntryInfo entry;
    if (!StatZipEntry(reader, index, entry)) {
      error = L"Failed to read zip entry: " + ZipErrorText(reader.archive);
      return false;
    }
    if (entry.isDirectory) {
      onEntry(true);
      continue;
    }
    const std::wstring name = ZipEntryName(entry);
    const auto close = [](zip_file_t* file) { zip_fclose(file); };
    std::unique_ptr<zip_file_t, decltype(close)> file(zip_fopen_index(reader.archive, index, 0), close);
    if (!file) {
      error = L"Failed to read " + name + L" - " + ZipErrorText(reader.archive);
      return false;
    }
    std::uint64_t read = 0;
    for (;;) {
      // libzip checks the CRC when the data ends; a mismatch is a read error.
      const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
      if (got < 0 || (read += static_cast<std::uint64_t>(got)) > entry.size) {
        error = L"Failed to read " + name + L" - its data does not match its record";
        return false;
      }
      if (got == 0) break;
      onData(buffer.data(), static_cast<std::size_t>(got));
    }
    if (read != entry.size) {
      error = L"Failed to read " + name + L" - its data does not match its record";
      return false;
    }
    onEntry(false);
  }
  return true;
}

}  // namespace

bool HashZipEntryContents(const std::wstring& zipPath, std::vector<std::wstring>& sha256,
                          std::wstring& error) {
  sha256.clear();
  StreamingDigest digest(L"SHA256", 32);
  return ReadEntriesThrough(
      zipPath, error, [&](const char* data, std::size_t length) { digest.Update(data, length); },
      [&](bool isFolder) {
        sha256.push_back(isFolder ? std::wstring() : digest.FinishHex());
        digest.Reset();
      });
}

bool CheckZipContents(const std::wstring& zipPath, std::wstring& error) {
  return ReadEntriesThrough(
      zipPath, error, [](const char*, std::size_t) {}, [](bool) {});
}

}  // namespace fw
