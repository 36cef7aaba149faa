/*
 * Turns an ArchiveFile into a seekable libzip source that libzip drives through Callback. Each
 * read is served from one buffer, refilled through ReadArchiveAt with a large window when the read
 * continues the previous one and a small one otherwise. CreateWindowedSource allocates the state,
 * and only the ZIP_SOURCE_FREE command releases it.
 */
#include "archive/zip_file_source.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace fw::zipdetail {
namespace {

// A read that continues where the last one ended is read ahead this far;
// any other starts small, since libzip jumps between headers then.
constexpr std::size_t kSequentialWindow = 256 * 1024;
constexpr std::size_t kRandomWindow = 4096;

struct WindowedFile {
  std::shared_ptr<const ArchiveFile> file;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::vector<char> window;
  std::uint64_t windowStart = 0;
  std::size_t windowLength = 0;
  // UINT64_MAX matches no position, so the first read after creation always counts as random.
  std::uint64_t lastReadEnd = UINT64_MAX;
  zip_error_t error{};

  zip_int64_t Fail(int zipCode, int systemCode) {
    zip_error_set(&error, zipCode, systemCode);
    return -1;
  }

  // The callers keep length at or below kSequentialWindow, the buffer's size. A short read near
  // the end of the file leaves windowLength below length, and at the end it leaves it at zero.
  bool Fill(std::uint64_t at, std::size_t length, int& systemCode) {
    const std::int64_t got = ReadArchiveAt(*file, window.data(), length, at, systemCode);
    if (got < 0) return false;
    windowStart = at;
    windowLength = static_cast<std::size_t>(got);
    return true;
  }

  zip_int64_t Read(char* out, std::uint64_t wanted) {
    // This is decided once per call, so a long read keeps one window size for every refill it
    // triggers.
    const bool sequential = position == lastReadEnd;
    std::uint64_t done = 0;
    while (done < wanted && position < size) {
      if (position < windowStart || position >= windowStart + windowLength) {
        const std::size_t length = sequential ? kSequentialWindow : kRandomWindow;
        int systemCode = 0;
        // If a random read wants 22 bytes, the window is max(4096, 22) = 4096 bytes. If it wants 1
        // MiB, each refill is capped at 256 KiB and the loop repeats.
        if (!Fill(position,
                  std::max<std::size_t>(length, std::min<std::uint64_t>(wanted - done, kSequentialWindow)),
                  systemCode))
          return Fail(ZIP_ER_READ, systemCode);
        // An empty fill means the file ended early, so the call returns the bytes copied so far.
        if (windowLength == 0) break;
      }
      const auto offset = static_cast<std::size_t>(position - windowStart);
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted - done, windowLength - offset));
      std::memcpy(out + done, window.data() + offset, length);
      done += length;
      position += length;
    }
    lastReadEnd = position;
    return static_cast<zip_int64_t>(done);
  }
};

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<WindowedFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // The buffered window is kept, because it still holds valid bytes of the same file.
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return source->Read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at =
          zip_source_seek_compute_offset(source->position, source->size, data, length, &source->error);
      if (at < 0) return -1;
      source->position = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->position);
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (!stat) return -1;
      zip_stat_init(stat);
      stat->size = source->size;
      // Only the size is marked valid, so libzip takes everything else from the archive's own
      // headers.
      stat->valid = ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      // This frees the state, so no later command may reach this source.
      std::unique_ptr<WindowedFile>{source}.reset();
      return 0;
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is no zip, as libzip says of its own file sources
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE | zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source* CreateWindowedSource(std::shared_ptr<const ArchiveFile> file, std::uint64_t size,
                                 zip_error* error) {
  auto state = std::make_unique<WindowedFile>();
  state->file = std::move(file);
  state->size = size;
  state->window.resize(kSequentialWindow);
  zip_error_init(&state->error);
  // Until the source exists, the unique_ptr owns the state, so a failure here frees it.
  zip_source_t* source = zip_source_function_create(Callback, state.get(), error);
  if (!source) {
    zip_error_fini(&state->error);
    return nullptr;
  }
  static_cast<void>(state.release());  // freed by ZIP_SOURCE_FREE
  return source;
}

}  // namespace fw::zipdetail
