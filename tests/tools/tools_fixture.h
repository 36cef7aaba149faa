#pragma once
// Helpers of the repository-tool tests: sums from the system's md5sum (a
// third implementation, so neither the server's nor the client's MD5 is
// checked against itself), file times set by hand, and a clock an hour ahead
// under which every file counts as settled.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "repo_server/file_md5.h"
#include "support/temp_dir.h"

namespace fwtest {

inline std::string SystemMd5(const std::string& path) {
  return RunCommand("md5sum '" + path + "'").substr(0, 32);
}

// Gives path the modification time `seconds` after the epoch.
inline void SetModificationTime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::int64_t AnHourAhead() { return fw::SystemWallClockNs() + 3600LL * 1'000'000'000; }

}  // namespace fwtest
