#include "archive/zip_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/unique_fd_posix.h"

namespace fw::zipdetail {
namespace {

constexpr std::size_t kBufferBytes = 1024 * 1024;
constexpr std::size_t kBufferCount = 4;
// Written data is handed to the disk in steps of this size, so that the
// final sync finds little left to do.
constexpr std::uint64_t kWritebackStep = 16 * 1024 * 1024;

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAllAt(int fd, const char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

struct Job {
  int buffer = -1;  // a buffer to write at offset, or -1 for a patch
  std::size_t length = 0;
  std::uint64_t offset = 0;
  std::string patch;
};

}  // namespace

struct ZipOutput::Impl {
  std::string finalPath;
  std::string temporaryPath;
  UniqueFd fd;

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
          ok = WriteAllAt(fd.Get(), buffers[static_cast<std::size_t>(job.buffer)].get(), job.length,
                          job.offset);
          writtenEnd = job.offset + job.length;
        } else {
          ok = WriteAllAt(fd.Get(), job.patch.data(), job.patch.size(), job.offset);
        }
        if (ok && writtenEnd >= handedToDisk + kWritebackStep) {
          ::sync_file_range(fd.Get(), static_cast<off_t>(handedToDisk),
                            static_cast<off_t>(writtenEnd - handedToDisk), SYNC_FILE_RANGE_WRITE);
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
    if (fd.IsValid()) {
      fd.Reset();
      ::unlink(temporaryPath.c_str());
    }
  }
};

ZipOutput::ZipOutput() : impl_(std::make_unique<Impl>()) {}

ZipOutput::~ZipOutput() { impl_->Remove(); }

bool ZipOutput::Create(const std::string& zipPath, std::uint32_t& errorCode) {
  Impl& impl = *impl_;
  impl.finalPath = zipPath;
  const std::string folder = FolderOf(zipPath);
  for (int attempt = 0; attempt < 16 && !impl.fd.IsValid(); ++attempt) {
    impl.temporaryPath = (folder == "/" ? "/" : folder + "/") + MakeTemporaryNameUtf8();
    impl.fd = UniqueFd(
        ::open(impl.temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!impl.fd.IsValid() && errno != EEXIST) break;
  }
  if (!impl.fd.IsValid()) {
    errorCode = LastSystemError();
    return false;
  }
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
  bool ok = !writeFailed && ::fsync(impl.fd.Get()) == 0;
  errorCode = writeFailed ? impl.writeError : ok ? 0 : LastSystemError();
  if (ok && !impl.fd.Close()) {
    ok = false;
    errorCode = LastSystemError();
  }
  if (ok && ::rename(impl.temporaryPath.c_str(), impl.finalPath.c_str()) != 0) {
    ok = false;
    errorCode = LastSystemError();
  }
  if (!ok) {
    impl.fd.Reset();
    ::unlink(impl.temporaryPath.c_str());
    return false;
  }
  // The rename that publishes the zip reaches the disk with the folder.
  const UniqueFd folder(::open(FolderOf(impl.finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsValid()) ::fsync(folder.Get());
  return true;
}

void ZipOutput::Discard() { impl_->Remove(); }

}  // namespace fw::zipdetail
