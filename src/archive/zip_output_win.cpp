#include "archive/zip_output.h"

#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/handles_win.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/temp_name.h"
#include "common/text.h"

namespace fw::zipdetail {
namespace {

constexpr std::size_t kBufferBytes = 1024 * 1024;
constexpr std::size_t kBufferCount = 4;
bool WriteAllAt(HANDLE file, const char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, &at)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    length -= written;
    offset += written;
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
  std::wstring finalPath;
  std::wstring temporaryPath;
  UniqueHandle fd;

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
        } else {
          ok = WriteAllAt(fd.Get(), job.patch.data(), job.patch.size(), job.offset);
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
      DeleteFileW(temporaryPath.c_str());
    }
  }
};

ZipOutput::ZipOutput() : impl_(std::make_unique<Impl>()) {}

ZipOutput::~ZipOutput() { impl_->Remove(); }

bool ZipOutput::Create(const std::string& zipPath, std::uint32_t& errorCode) {
  Impl& impl = *impl_;
  impl.finalPath = Utf8ToWide(zipPath);
  const std::wstring folder = GetParentFolder(impl.finalPath);
  for (int attempt = 0; attempt < 16 && !impl.fd.IsValid(); ++attempt) {
    impl.temporaryPath = JoinPath(folder, MakeTemporaryName());
    impl.fd = UniqueHandle(CreateFileW(impl.temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!impl.fd.IsValid() && GetLastError() != ERROR_FILE_EXISTS) break;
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
  bool ok = !writeFailed && FlushFileBuffers(impl.fd.Get());
  errorCode = writeFailed ? impl.writeError : ok ? 0 : LastSystemError();
  impl.fd.Reset();
  // The move reaches the disk before it returns; a read-only zip at the name is replaced too.
  if (ok) {
    const DWORD attributes = GetFileAttributesW(impl.finalPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(impl.finalPath.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (!MoveFileExW(impl.temporaryPath.c_str(), impl.finalPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ok = false;
      errorCode = LastSystemError();
    }
  }
  if (!ok) {
    DeleteFileW(impl.temporaryPath.c_str());
    return false;
  }
  return true;
}

void ZipOutput::Discard() { impl_->Remove(); }

}  // namespace fw::zipdetail
