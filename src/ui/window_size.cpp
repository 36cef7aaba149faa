/*
 * Keeps window sizes for each scale factor in a small text file. Reading parses it with
 * KeptWindowSize. Writing merges the new size into the current text with WithKeptWindowSize and
 * writes only when the result reads back for that scale.
 */
#include "ui/window_size.h"

#include "choice/window_place.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "startup/log_file.h"

namespace fw {
namespace {

// More than any sensible file holds: a larger one is not read.
constexpr std::size_t kLargestFile = 4096;

std::string ReadText(const std::wstring& path) {
  std::string bytes;
  // A missing, unreadable or too large file reads as empty text, so no size counts as kept.
  if (!ReadFileBytes(path, bytes) || bytes.size() > kLargestFile) return {};
  return bytes;
}

}  // namespace

std::wstring WindowSizePath(const std::wstring& stateFolder) {
  const std::wstring folder = stateFolder.empty() ? GetParentFolder(LogFile::DefaultPath()) : stateFolder;
  return JoinPath(folder, L"window-size");
}

std::optional<QSize> ReadWindowSize(const std::wstring& path, double scale) {
  const std::optional<PixelSize> kept = KeptWindowSize(ReadText(path), scale);
  if (!kept) return std::nullopt;
  return QSize(kept->width, kept->height);
}

void WriteWindowSize(const std::wstring& path, double scale, const QSize& size) {
  const std::string text = WithKeptWindowSize(ReadText(path), scale, {size.width(), size.height()});
  // A merged text that would not read back for this scale is not written, so the file keeps what
  // it held.
  if (!KeptWindowSize(text, scale)) return;
  CreateFolderTree(GetParentFolder(path));
  std::uint32_t ignored = 0;
  // Written readable and writable by the owner only; the result code is ignored.
  WriteFileReplacing(path, text, 0600, ignored);
}

}  // namespace fw
