// The content digests of a zip's entries, for checking entries that arrived
// on their own against the digests a release publishes.

#include <zip.h>

#include <memory>
#include <vector>

#include "archive/zip_reader.h"
#include "common/file_hash.h"

namespace fw {

bool HashZipEntryContents(const std::wstring& zipPath, std::vector<std::wstring>& sha256,
                          std::wstring& error) {
  sha256.clear();
  ZipReader reader;
  if (!OpenZipReader(zipPath, reader, error)) return false;
  std::vector<char> buffer(262144);
  StreamingDigest digest(L"SHA256", 32);
  for (std::uint64_t index = 0; index < reader.EntryCount(); ++index) {
    ZipEntryInfo entry;
    if (!StatZipEntry(reader, index, entry)) {
      error = L"Failed to read zip entry: " + ZipErrorText(reader.archive);
      return false;
    }
    const std::wstring name = ZipEntryName(entry);
    if (entry.isDirectory) {
      sha256.emplace_back();
      continue;
    }
    const auto close = [](zip_file_t* file) { zip_fclose(file); };
    std::unique_ptr<zip_file_t, decltype(close)> file(zip_fopen_index(reader.archive, index, 0), close);
    if (!file) {
      error = L"Failed to read " + name + L" - " + ZipErrorText(reader.archive);
      return false;
    }
    digest.Reset();
    std::uint64_t read = 0;
    for (;;) {
      // libzip checks the CRC when the data ends; a mismatch is a read error.
      const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
      if (got < 0 || (read += static_cast<std::uint64_t>(got)) > entry.size) {
        error = L"Failed to read " + name + L" - its data does not match its record";
        return false;
      }
      if (got == 0) break;
      digest.Update(buffer.data(), static_cast<std::size_t>(got));
    }
    if (read != entry.size) {
      error = L"Failed to read " + name + L" - its data does not match its record";
      return false;
    }
    sha256.push_back(digest.FinishHex());
  }
  return true;
}

}  // namespace fw
