#include "archive/zip_output.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/zip_output_file.h"
#include "common/system_error.h"

namespace fw::zipdetail {
namespace {

constexpr std::size_t kBufferBytes = 1024 * 1024;
constexpr std::size_t kBufferCount = 4;
// Written data is handed to the disk in steps of this size, so that the
// final sync finds little left to do.
constexpr std::uint64_t kWritebackStep = 16 * 1024 * 1024;

struct Job {
  int buffer = -1;  // a buffer to write at offset, or -1 for a patch
  std::size_t length = 0;
  std::uint64_t offset = 0;
  std::string patch;
};

}  // namespace

struct ZipOutput::Impl {
  ZipOutputFile file;

  // Driving thread only.
  std::vector<std::unique_ptr<char[]>> buffers;
  int current = -1;
  std::size_t used = 0;            // bytes of the current buffer
  std::uint64_t currentStart = 0;  // file offset of the current buffer

  // Shared with the writing thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  std::vector<int> freeBuffers;
  bool stopping = false;
  std::uint32_t writeError = 0;
  std::thread writer;

  void RunWriter() {
    std::uint64_t writtenEnd = 0;
    std::uint64_t handedToDisk = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      const bool failedBefore = writeError != 0;
      lock.unlock();
      bool ok = true;
      if (!failedBefore) {
        if (job.buffer >= 0) {
          ok = file.WriteAt(buffers[static_cast<std::size_t>(job.buffer)].get(), job.length, job.offset);
          writtenEnd = job.offset + job.length;
        } else {
          ok = file.WriteAt(job.patch.data(), job.patch.size(), job.offset);
        }
        if (ok && writtenEnd >= handedToDisk + kWritebackStep) {
          file.StartWriteback(handedToDisk, writtenEnd);
          handedToDisk = writtenEnd;
        }
      }
      const std::uint32_t code = ok ? 0 : LastSystemError();
      lock.lock();
      if (!ok && writeError == 0) writeError = code;
      if (job.buffer >= 0) freeBuffers.push_back(job.buffer);
      changed.notify_all();
    }
  }

  void Queue(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    changed.notify_all();
  }

  // Hands the current buffer, unless empty, to the writer.
  void Flush() {
    if (current < 0 || used == 0) return;
    Queue({current, used, currentStart, {}});
    currentStart += used;
    current = -1;
    used = 0;
  }

  // Makes a free buffer current, waiting for the writer when none is free.
  void NextBuffer() {
    Flush();
    if (current >= 0) return;
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !freeBuffers.empty(); });
    current = freeBuffers.back();
    freeBuffers.pop_back();
  }

  // Waits until everything queued is written; the thread ends.
  void StopWriter() {
    if (!writer.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    writer.join();
  }

  void Remove() {
    StopWriter();
    file.Remove();
  }
};

ZipOutput::ZipOutput() : impl_(std::make_unique<Impl>()) {}

ZipOutput::~ZipOutput() { impl_->Remove(); }

bool ZipOutput::Create(const std::string& zipPath, const ZipFileMode& mode, std::uint32_t& errorCode) {
  Impl& impl = *impl_;
  if (!impl.file.Create(zipPath, mode, errorCode)) return false;
  for (std::size_t i = 0; i < kBufferCount; ++i) {
    impl.buffers.push_back(std::make_unique<char[]>(kBufferBytes));
    impl.freeBuffers.push_back(static_cast<int>(i));
  }
  impl.writer = std::thread([&impl] { impl.RunWriter(); });
  impl.NextBuffer();
  return true;
}

std::uint64_t ZipOutput::Offset() const { return impl_->currentStart + impl_->used; }

std::span<char> ZipOutput::Room() {
  Impl& impl = *impl_;
  if (impl.used == kBufferBytes) impl.NextBuffer();
  return {impl.buffers[static_cast<std::size_t>(impl.current)].get() + impl.used, kBufferBytes - impl.used};
}

void ZipOutput::Commit(std::size_t length) { impl_->used += length; }

void ZipOutput::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::span<char> room = Room();
    const std::size_t length = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), length);
    Commit(length);
    bytes.remove_prefix(length);
  }
}

void ZipOutput::Patch(std::uint64_t offset, std::string_view bytes) {
  Impl& impl = *impl_;
  // The part still in the current buffer changes there; the part already
  // handed over is written over by the writer, after the data it follows.
  if (offset < impl.currentStart) {
    const auto early =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), impl.currentStart - offset));
    impl.Queue({-1, 0, offset, std::string(bytes.substr(0, early))});
    bytes.remove_prefix(early);
    offset += early;
  }
  if (!bytes.empty()) {
    std::memcpy(impl.buffers[static_cast<std::size_t>(impl.current)].get() + (offset - impl.currentStart),
                bytes.data(), bytes.size());
  }
}

std::uint32_t ZipOutput::WriteError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writeError;
}

bool ZipOutput::Finish(std::uint32_t& errorCode, bool& writeFailed) {
  Impl& impl = *impl_;
  impl.Flush();
  impl.StopWriter();
  writeFailed = impl.writeError != 0;
  if (writeFailed) {
    errorCode = impl.writeError;
    impl.file.Remove();
    return false;
  }
  return impl.file.Publish(errorCode);
}

void ZipOutput::Discard() { impl_->Remove(); }

}  // namespace fw::zipdetail
