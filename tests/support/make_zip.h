#pragma once
// Real zip packages for tests, written with libzip as a packager would.

#include <string>
#include <vector>

namespace fwtest {

struct ZipItem {
  std::string name;  // "/" between folders; a trailing "/" makes a folder entry
  std::string content;
  unsigned mode = 0644;
};

// Writes a zip (deflated entries, Unix modes) at path, creating its folder;
// fails the test on error.
void MakeZip(const std::string& path, const std::vector<ZipItem>& items);

}  // namespace fwtest
