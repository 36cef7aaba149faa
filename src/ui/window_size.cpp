#include "ui/window_size.h"

#include <sstream>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "startup/log_file.h"

namespace fw {
namespace {

constexpr int kSmallest = 100;
constexpr int kLargest = 20000;

bool Sensible(int pixels) { return pixels >= kSmallest && pixels <= kLargest; }

}  // namespace

std::wstring WindowSizePath(const std::wstring& stateFolder) {
  const std::wstring folder = stateFolder.empty() ? GetParentFolder(LogFile::DefaultPath()) : stateFolder;
  return JoinPath(folder, L"window-size");
}

std::optional<QSize> ReadWindowSize(const std::wstring& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes) || bytes.size() > 64) return std::nullopt;
  std::istringstream in(bytes);
  int width = 0;
  int height = 0;
  if (!(in >> width >> height) || !Sensible(width) || !Sensible(height)) return std::nullopt;
  return QSize(width, height);
}

void WriteWindowSize(const std::wstring& path, const QSize& size) {
  if (!Sensible(size.width()) || !Sensible(size.height())) return;
  CreateFolderTree(GetParentFolder(path));
  std::uint32_t ignored = 0;
  WriteFileReplacing(path, std::to_string(size.width()) + " " + std::to_string(size.height()) + "\n", 0600,
                     ignored);
}

}  // namespace fw
