// Writing one entry into a folder: the bounded copy with its checks, over the
// system's staged file (StagedFile) and publishing step.

#include <zip.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "archive/zip_extract.h"
#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw {
namespace zipdetail {
namespace {

constexpr std::size_t kCopyBufferBytes = 256 * 1024;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::wstring LibzipFileErrorText(zip_file_t* file) {
  return Utf8ToWide(zip_error_strerror(zip_file_get_error(file)));
}

}  // namespace

unsigned DefaultEntryMode(const char* head, std::size_t length) {
  const bool elf = length >= 4 && std::memcmp(head,
                                              "\x7f"
                                              "ELF",
                                              4) == 0;
  const bool script = length >= 2 && head[0] == '#' && head[1] == '!';
  return elf || script ? 0755 : 0644;
}

ExtractResult StageEntry(ZipReader& reader, const ZipEntryInfo& entry, const Folder& dir,
                         const std::wstring& displayPath, std::wstring& error, unsigned permittedModeBits,
                         std::string& temporaryName, StreamingDigest* digest) {
  auto fail = [&](const std::wstring& reason) {
    error = L"Failed to extract: " + displayPath + L" - " + reason;
    return ExtractResult::Failed;
  };

  std::unique_ptr<zip_file_t, ZipFileCloser> source(zip_fopen_index(reader.archive, entry.index, 0));
  if (!source) return fail(ZipErrorText(reader.archive));

  StagedFile out;
  bool created = false;
  for (int attempt = 0; attempt < 16 && !created; ++attempt) {
    temporaryName = MakeTemporaryNameUtf8();
    bool nameTaken = false;
    created = out.Create(dir, temporaryName, nameTaken);
    if (!created && !nameTaken) break;
  }
  if (!created) return fail(SystemErrorText(LastSystemError()));

  // From here on, every failure removes the temporary file; the old file was
  // never touched.
  auto failAndRemove = [&](const std::wstring& reason) {
    out.Remove();
    return fail(reason);
  };

  // One buffer per thread: a package has thousands of small entries.
  thread_local std::vector<char> buffer(kCopyBufferBytes);
  std::optional<unsigned> mode = entry.unixMode;
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(source.get(), buffer.data(), buffer.size());
    // libzip checks the CRC when the data ends; a mismatch shows up here as
    // a read error.
    if (got < 0) return failAndRemove(LibzipFileErrorText(source.get()));
    if (got == 0) break;
    // libzip only compares lengths once the data ends: an entry that inflates
    // far past what it declares would fill the disk first.
    written += static_cast<std::uint64_t>(got);
    if (written > entry.size) return failAndRemove(ZipErrorCodeText(ZIP_ER_INCONS));
    if (!mode) mode = DefaultEntryMode(buffer.data(), static_cast<std::size_t>(got));
    if (!out.Write(buffer.data(), static_cast<std::size_t>(got))) {
      return failAndRemove(SystemErrorText(LastSystemError()));
    }
    if (digest) digest->Update(buffer.data(), static_cast<std::size_t>(got));
  }
  // Debian's libzip checks the CRC but not the length: data shorter than
  // the entry declares is as wrong as data longer than it.
  if (written != entry.size) return failAndRemove(ZipErrorCodeText(ZIP_ER_INCONS));
  source.reset();

  if (!out.Finish(entry, mode.value_or(0644), permittedModeBits)) {
    return failAndRemove(SystemErrorText(LastSystemError()));
  }
  return ExtractResult::Extracted;
}

ExtractResult WriteEntryAt(ZipReader& reader, const ZipEntryInfo& entry, const Folder& dir,
                           const std::string& leafName, const std::wstring& displayPath, std::wstring& error,
                           unsigned permittedModeBits, StreamingDigest* digest) {
  std::string temporaryName;
  const ExtractResult staged =
      StageEntry(reader, entry, dir, displayPath, error, permittedModeBits, temporaryName, digest);
  if (staged != ExtractResult::Extracted) return staged;
  bool replacedLeft = false;
  const ExtractResult published =
      PublishStaged(dir, temporaryName, leafName, displayPath, error, replacedLeft);
  if (replacedLeft) DiscardStaged(dir, temporaryName);
  return published;
}

}  // namespace zipdetail

ExtractResult ExtractEntryToFile(ZipReader& reader, std::uint64_t index, const std::wstring& targetPath,
                                 std::wstring& error, const ExtractOptions& options,
                                 StreamingDigest* digest) {
  ZipEntryInfo entry;
  if (!StatZipEntry(reader, index, entry)) {
    error = L"Failed to extract: " + targetPath + L" - " + ZipErrorText(reader.archive);
    return ExtractResult::Failed;
  }
  const std::wstring parent = GetParentFolder(targetPath);
  const std::string leaf = zipdetail::NativeName(GetFileNamePart(targetPath));
  if (!parent.empty()) CreateFolderTree(parent);  // a failure shows in the write below
  // The caller chose the path: links in it are followed.
  const zipdetail::FolderPtr folder = zipdetail::OpenFolderFollowing(parent.empty() ? L"." : parent);
  if (!folder || leaf.empty()) {
    error = L"Failed to extract: " + targetPath + L" - " +
            SystemErrorText(folder ? zipdetail::IsAFolderCode() : LastSystemError());
    return ExtractResult::Failed;
  }
  return zipdetail::WriteEntryAt(reader, entry, *folder, leaf, targetPath, error,
                                 zipdetail::PermittedModeBits(options.modes), digest);
}

}  // namespace fw
