/*
 * Keeps one MD5 per path together with the FileVersion it came from, under one mutex whose
 * condition variable wakes both waiting requests and WaitForPrecompute. Lookup compares the stored
 * entry with a fresh stat, waits while another thread hashes that path, or claims the path, hashes
 * it with the lock released and stores the result. The background thread runs each file through
 * the same Lookup.
 */
#include "repo_server/digest_cache.h"

#include <filesystem>

namespace fw {
namespace {

// A file rewritten again and again is given up on after this many reads.
constexpr int kMaxReads = 3;

}  // namespace

DigestCache::DigestCache(WallClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = SystemWallClockNs;
}

DigestCache::~DigestCache() { Stop(); }

std::string DigestCache::Md5(const std::string& path) { return Lookup(path, {}); }

std::string DigestCache::Lookup(const std::string& path, const std::function<bool()>& keepGoing) {
  // A file is read again only when a writer raced the read; three races in a row give an empty
  // answer.
  for (int read = 0; read < kMaxReads; ++read) {
    const std::optional<FileVersion> version = ReadFileVersion(path);
    std::unique_lock lock(mutex_);
    if (!version) {
      entries_.erase(path);
      return {};
    }
    bool waited = false;
    for (;;) {
      const auto found = entries_.find(path);
      // A sum read while this request waited for it is as current as the
      // request; otherwise only a settled one is trusted.
      if (found != entries_.end() && found->second.version == *version && (found->second.settled || waited))
        return found->second.md5;
      // Another thread is hashing this path, so wait for it and check again, now also accepting an
      // unsettled sum of the same version.
      if (!hashing_.contains(path)) break;
      changed_.wait(lock);
      waited = true;
    }
    hashing_.insert(path);
    lock.unlock();

    // Hashing with the lock released lets lookups of other paths go on meanwhile.
    const FileDigest digest = HashFile(path, clock_, keepGoing);

    lock.lock();
    hashing_.erase(path);
    if (!digest.md5.empty()) {
      ++filesHashed_;
      entries_[path] = {digest.version, digest.md5, digest.settled};
    }
    // Waiters are woken even on failure, so each re-checks and one may hash the file itself.
    changed_.notify_all();
    if (!digest.md5.empty()) return digest.md5;
    if (!digest.changedWhileRead) return {};
  }
  return {};
}

void DigestCache::Precompute(const std::string& folder) {
  Stop();
  // This is cleared only after Stop has joined the old thread; cleared first, Stop would set it
  // again and end the new pass at once.
  stopping_ = false;
  {
    std::lock_guard lock(mutex_);
    precomputeDone_ = false;
  }
  precompute_ = std::thread([this, folder] {
    PrecomputeBelow(folder);
    std::lock_guard lock(mutex_);
    precomputeDone_ = true;
    changed_.notify_all();
  });
}

void DigestCache::PrecomputeBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (stopping_) return;
    std::error_code typeError;
    if (walk->is_regular_file(typeError) && !walk->is_symlink(typeError))
      Lookup(walk->path().string(), [this] { return !stopping_; });
  }
}

void DigestCache::Stop() {
  stopping_ = true;
  if (precompute_.joinable()) precompute_.join();
}

bool DigestCache::WaitForPrecompute(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return precomputeDone_; });
}

std::uint64_t DigestCache::FilesHashed() const {
  std::lock_guard lock(mutex_);
  return filesHashed_;
}

}  // namespace fw
