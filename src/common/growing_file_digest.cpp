#include "common/growing_file_digest.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/digest_source.h"
#include "common/file_hash.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

constexpr std::size_t kReadBytes = 1024 * 1024;
// The thread wakes for no less than this, so a writer's small pieces do not
// become as many reads; the rest is hashed by Finish.
constexpr std::uint64_t kWakeBytes = 256 * 1024;

}  // namespace

struct GrowingFileDigest::Impl {
  explicit Impl(StreamingDigest digestIn) : digest(std::move(digestIn)), buffer(kReadBytes) {}

  std::mutex mutex;
  std::condition_variable wake;  // the thread waits here for bytes
  std::condition_variable idle;  // the writer waits here for the thread to put the file down
  bool stopping = false;
  bool paused = true;
  bool busy = false;    // the thread is reading or hashing outside the lock
  bool broken = false;  // a read failed or came short: the digest no longer follows the file
  DigestSource fd;
  std::optional<DigestFileIdentity> identity;
  std::uint64_t hashed = 0;  // bytes [0, hashed) are in the digest
  std::uint64_t valid = 0;   // bytes [0, valid) are final
  StreamingDigest digest;
  std::vector<char> buffer;
  std::thread worker;

  bool HasWork() const { return !paused && !broken && fd.IsValid() && valid >= hashed + kWakeBytes; }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || HasWork(); });
      if (stopping) return;
      const std::uint64_t offset = hashed;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(valid - hashed, kReadBytes));
      busy = true;
      lock.unlock();
      const std::int64_t got = fd.ReadAt(buffer.data(), want, offset);
      const bool ok = got == static_cast<std::int64_t>(want) && digest.Update(buffer.data(), want);
      lock.lock();
      busy = false;
      if (ok) {
        hashed += want;
      } else {
        broken = true;
      }
      idle.notify_all();
    }
  }

  // With the lock held: waits until the thread has put the file down.
  void PauseLocked(std::unique_lock<std::mutex>& lock) {
    paused = true;
    idle.wait(lock, [this] { return !busy; });
  }

  void StartOver() {
    digest.Reset();
    hashed = 0;
    broken = false;
  }
};

GrowingFileDigest::GrowingFileDigest(const std::wstring& algorithm, std::size_t digestLength)
    : impl_(std::make_unique<Impl>(StreamingDigest(algorithm, digestLength))) {}

GrowingFileDigest::~GrowingFileDigest() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void GrowingFileDigest::Pause() {
  std::unique_lock lock(impl_->mutex);
  impl_->PauseLocked(lock);
  impl_->fd.Reset();
}

void GrowingFileDigest::Follow(const std::wstring& path, std::uint64_t validBytes) {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.mutex);
  impl.PauseLocked(lock);
  DigestFileIdentity identity;
  std::uint64_t size = 0;
  impl.fd = DigestSource::Open(path, identity, size);
  // Unreadable now: Finish hashes the whole file or says why it cannot.
  if (!impl.fd.IsValid()) return;
  if (impl.broken || impl.identity != identity || validBytes < impl.hashed) impl.StartOver();
  impl.identity = identity;
  impl.valid = validBytes;
  impl.paused = false;
  if (!impl.worker.joinable()) impl.worker = std::thread([&impl] { impl.Run(); });
  impl.wake.notify_one();
}

void GrowingFileDigest::Advance(std::uint64_t validBytes) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  impl.valid = validBytes;
  if (impl.HasWork()) impl.wake.notify_one();
}

std::wstring GrowingFileDigest::Finish(const std::wstring& path, std::wstring* error) {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.mutex);
  impl.PauseLocked(lock);
  impl.fd.Reset();
  DigestFileIdentity identity;
  std::uint64_t size = 0;
  const DigestSource file = DigestSource::Open(path, identity, size);
  std::wstring hex;
  if (!file.IsValid()) {
    if (error) *error = L"Failed to open file: " + path + L" - " + SystemErrorText(LastSystemError());
  } else {
    if (impl.broken || impl.identity != identity || size < impl.hashed) impl.StartOver();
    // Read to the end as FileHash does: a failed read ends the data.
    bool fed = true;
    for (std::uint64_t offset = impl.hashed; fed;) {
      const std::int64_t got = file.ReadAt(impl.buffer.data(), impl.buffer.size(), offset);
      if (got <= 0) break;
      fed = impl.digest.Update(impl.buffer.data(), static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    if (fed) hex = impl.digest.FinishHex();
    if (hex.empty() && error) *error = L"Failed to compute file hash: " + path;
  }
  impl.StartOver();
  impl.identity.reset();
  impl.valid = 0;
  return hex;
}

}  // namespace fw
