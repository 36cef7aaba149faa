#pragma once
// The publisher's small file operations (POSIX in publish_files_posix.cpp).
// None of them follows a symbolic link at the last component of a path.

#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd_posix.h"

namespace fw::publish_detail {

// Replaces path with content through "<path>@tmp" and a rename, so a reader
// sees the old file or the new one, never part of one. The file is created
// with mode 0666 less the umask. False with error set on failure; the
// temporary file is removed then.
bool ReplaceFile(const std::string& path, std::string_view content, std::string& error);

// The content of a regular file of at most maxBytes; nullopt otherwise.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// Removes a file; one that is already gone is no error.
bool RemoveFile(const std::string& path, std::string& error);

// An exclusive lock on a lock file, held until destruction.
class PublishLock {
 public:
  PublishLock() = default;
  PublishLock(const PublishLock&) = delete;
  PublishLock& operator=(const PublishLock&) = delete;
  // False with error set when the file cannot be opened or another holder has it.
  bool Acquire(const std::string& path, std::string& error);

 private:
  UniqueFd file_;  // closing it releases the lock
};

}  // namespace fw::publish_detail
