/*
 * POSIX side of the test file helpers: TempDir makes a unique folder with mkdtemp under TMPDIR, or
 * /tmp when that is unset or empty, and deletes the whole tree when it is destroyed. The file
 * functions are thin wrappers over streams, lstat and popen.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/file_system.h"
#include "common/text.h"

namespace fwtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fwtest-XXXXXX";
  // mkdtemp replaces the six X's in place, which is why the pattern is passed as a writable
  // buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { fw::DeleteFolderTree(wpath()); }

std::wstring TempDir::wpath() const { return fw::Utf8ToWide(path_); }

void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Truncates, so a shorter rewrite leaves no old bytes at the end.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

unsigned FileMode(const std::string& path) {
  struct stat info {};
  // A path that cannot be examined gives 0, which looks the same as a mode of 0.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  return info.st_mode & 07777;
}

std::string RunCommand(const std::string& commandLine) {
  std::string output;
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << commandLine;
    return output;
  }
  std::array<char, 4096> buffer{};
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  // pclose returns the wait status, which is 0 only when the command exited with code 0.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "command failed: " << commandLine << "\n" << output;
  return output;
}

}  // namespace fwtest
