#pragma once
// Test helpers: a private temporary folder that is removed afterwards, and
// small file read/write shortcuts.

#include <cstdint>
#include <string>

namespace fwtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::wstring wpath() const;
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes content to path, creating missing parent folders.
void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string ReadFile(const std::string& path);
unsigned FileMode(const std::string& path);  // permission bits, links not followed
// Runs a shell command line and returns its standard output; fails the test on a non-zero exit.
std::string RunCommand(const std::string& commandLine);

}  // namespace fwtest
