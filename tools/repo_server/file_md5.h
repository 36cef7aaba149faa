#pragma once
// The repository server's own MD5 of a file. It is kept apart from the
// client's FileHash on purpose, so that a fault in one cannot hide behind the
// other: a server and a client that share a bug would agree on a wrong sum.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace fw {

// One version of a file's content on disk. Any write moves the change time
// (which no user can set back) and usually the size and modification time;
// a replacement by rename brings a new inode.
struct FileVersion {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the regular file at path, without following a symbolic link
// at its last component; nullopt for anything else or when it cannot be read.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

// Nanoseconds since the epoch on the clock that stamps files.
using WallClock = std::function<std::int64_t()>;
std::int64_t SystemWallClockNs();

// A file version older than this when it was read cannot change again within
// the same time stamp, so its digest may be kept. Newer ones are hashed again
// on next use: a second write in the same tick of a coarse file-system clock
// would leave size and times as they were.
constexpr std::int64_t kSettledAfterNs = 2'000'000'000;

struct FileDigest {
  std::string md5;        // lower-case hex; empty when the file could not be hashed
  FileVersion version{};  // the version that was read
  bool settled = false;   // old enough when read that a later change must show in its version
  bool changedWhileRead = false;
};

// Hashes the regular file at path (a symbolic link at the last component is
// not followed). The md5 is empty when the file cannot be opened or read, is
// not a regular file, changed while it was read (changedWhileRead), or when
// keepGoing, asked between chunks, returned false.
FileDigest HashFile(const std::string& path, const WallClock& clock,
                    const std::function<bool()>& keepGoing = {});

}  // namespace fw
