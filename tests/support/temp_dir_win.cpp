/*
 * Windows side of the same helpers: TempDir tries random "fwtest-" names in the user's temp folder
 * until CreateDirectoryW succeeds and keeps the path as UTF-8. Files are opened through wide paths
 * so non-ASCII names survive, and modes map only onto the read-only attribute.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "support/temp_dir.h"

namespace fwtest {
namespace {

// Widening first makes std::filesystem use the wide Windows calls instead of the ANSI code page.
std::filesystem::path Native(const std::string& path) { return std::filesystem::path(fw::Utf8ToWide(path)); }

}  // namespace

TempDir::TempDir() {
  wchar_t temp[MAX_PATH + 1] = {};
  // GetTempPathW returns 0 on failure.
  if (GetTempPathW(MAX_PATH + 1, temp) == 0) throw std::runtime_error("GetTempPathW failed");
  std::random_device seed;
  std::mt19937 random(seed());
  // A name that already exists makes CreateDirectoryW fail and the next random name is tried, up
  // to 100 times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // %08x pads to eight hex digits: 0x1a2b gives "fwtest-00001a2b".
    const std::wstring candidate = fw::JoinPath(temp, fw::FormatText(L"fwtest-%08x", random()));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = fw::WideToUtf8(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() { fw::DeleteFolderTree(wpath()); }

std::wstring TempDir::wpath() const { return fw::Utf8ToWide(path_); }

// Windows files have no permission bits: a mode without the owner's write
// bit gives the read-only attribute.
void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  const std::filesystem::path native = Native(path);
  std::filesystem::create_directories(native.parent_path());
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Sets the attributes to read-only alone; a mode with the owner's write bit, such as 0644,
  // leaves them untouched.
  if (!(mode & 0200)) SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

unsigned FileMode(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(fw::Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  // Only two modes are reported, 0444 or 0644, and 0 when the path has no attributes.
  return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
}

}  // namespace fwtest
