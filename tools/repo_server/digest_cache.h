#pragma once
// DigestCache: the repository server's MD5 sums, computed once per file
// version and kept in memory. A background pass hashes the served folder
// ahead of time; a request for a file that pass has not reached hashes that
// file itself, and one for a file being hashed waits for that file alone.
// A sum is only ever answered for the version of the file it was read from:
// a file whose size, times or inode changed is hashed again.
//
// Any thread may call Md5; Precompute and Stop belong to the owner.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "repo_server/file_md5.h"

namespace fw {

class DigestCache {
 public:
  explicit DigestCache(WallClock clock = {});
  ~DigestCache();
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // The MD5 (lower-case hex) of the regular file at path, which the caller
  // has resolved inside the served folder. Empty when it cannot be read or
  // kept changing while it was read.
  std::string Md5(const std::string& path);

  // Starts hashing every regular file below folder on a thread of its own;
  // symbolic links are not followed. A pass still running is stopped first.
  void Precompute(const std::string& folder);
  // Ends the background pass (within one chunk) and waits for its thread.
  void Stop();
  // True once the background pass has ended; false when timeout ran out first.
  bool WaitForPrecompute(std::chrono::milliseconds timeout);

  // Sums computed so far, by requests and the background pass together.
  std::uint64_t FilesHashed() const;

 private:
  struct Entry {
    FileVersion version;
    std::string md5;
    bool settled = false;
  };

  std::string Lookup(const std::string& path, const std::function<bool()>& keepGoing);
  void PrecomputeBelow(const std::string& folder);

  WallClock clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_set<std::string> hashing_;  // paths being read right now
  std::uint64_t filesHashed_ = 0;
  std::atomic<bool> stopping_ = false;
  bool precomputeDone_ = false;
  std::thread precompute_;
};

}  // namespace fw
