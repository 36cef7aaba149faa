#pragma once
// Real zip packages for tests, written with libzip as a packager would.

#include <string>
#include <vector>

namespace fwtest {

struct ZipItem {
  std::string name;  // "/" between folders; a trailing "/" makes a folder entry
  std::string content;
  unsigned mode = 0644;
  long long modifiedTime = 0;  // seconds since the epoch; 0: when the zip is written
};

// Writes a zip (deflated entries, Unix modes) at path, creating its folder;
// fails the test on error.
void MakeZip(const std::string& path, const std::vector<ZipItem>& items);

}  // namespace fwtest
