/*
 * Stages one zip entry while its span of the package streams in. Begin creates the temporary file
 * in the entry's existing folder. Feed first gathers the local header until its full length is
 * known, then passes exactly compressedSize bytes to State::Consume and ignores the rest of the
 * span. Consume writes stored data directly or inflates deflated data, and State::Output counts,
 * CRCs, hashes and writes every byte produced. End checks the counts and sums and finishes the
 * file; every failure goes through Abort, which removes the half-written file.
 */
#include "archive/entry_stager.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "archive/zip_extract.h"
#include "archive/zip_records.h"
#include "common/file_hash.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::size_t kInflateBufferBytes = 256 * 1024;

}  // namespace

bool CanStageMethod(std::uint16_t method, std::uint16_t flags) {
  return (method == kStored || method == kDeflated) && !(flags & kEncryptedFlag);
}

// Everything for one entry; its destructor ends the inflater only when inflating shows that
// inflateInit2 succeeded.
struct EntryStager::State {
  StagedEntryFacts facts;
  zipdetail::FolderPtr folder;  // outlives the file, which writes inside it
  zipdetail::StagedFile file;
  bool open = false;
  std::string header;
  std::uint64_t headerLength = 0;  // 0 until the whole local header is in
  std::uint64_t dataFed = 0;
  z_stream zs{};
  bool inflating = false;
  bool streamEnded = false;
  std::uint64_t written = 0;
  uLong crc = 0;
  StreamingDigest sha256{L"SHA256", 32};
  std::string head;  // the first bytes of the content, for the default mode
  std::vector<char> buffer;

  ~State() {
    if (inflating) inflateEnd(&zs);
  }

  bool Output(const char* data, std::size_t size, std::wstring& error) {
    written += size;
    // The check comes before the write, so the chunk that first exceeds the declared size is never
    // written.
    if (written > facts.size) {
      error = L"the entry is longer than it declares";
      return false;
    }
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    sha256.Update(data, size);
    // Keeps the first four output bytes, which End hands to DefaultEntryMode when the entry stores
    // no Unix mode.
    if (head.size() < 4) head.append(data, std::min<std::size_t>(size, 4 - head.size()));
    if (!file.Write(data, size)) {
      error = SystemErrorText(LastSystemError());
      return false;
    }
    return true;
  }

  bool Consume(const char* data, std::size_t size, std::wstring& error) {
    if (facts.method == kStored) return Output(data, size, error);
    if (streamEnded) {
      error = L"the entry's data goes on past its end";
      return false;
    }
    // zlib's next_in is not const, and inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
      zs.avail_out = static_cast<uInt>(buffer.size());
      const int result = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only means inflate could make no progress with this input or output, so it is
      // not treated as corrupt data.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        error = L"the entry's data cannot be inflated";
        return false;
      }
      const std::size_t produced = buffer.size() - zs.avail_out;
      if (produced > 0 && !Output(buffer.data(), produced, error)) return false;
      if (result == Z_STREAM_END) {
        streamEnded = true;
        // Input left over after the deflate stream's end means the compressed span holds more than
        // the stream.
        if (zs.avail_in > 0) {
          error = L"the entry's data goes on past its end";
          return false;
        }
        break;
      }
      if (result == Z_BUF_ERROR && produced == 0) break;  // wants more input
    } while (zs.avail_in > 0 || zs.avail_out == 0);
    return true;
  }
};

EntryStager::EntryStager(std::wstring targetFolder) : targetFolder_(std::move(targetFolder)) {}

EntryStager::~EntryStager() { Abort(); }

bool EntryStager::Begin(const StagedEntryFacts& entry, const std::string& temporaryName,
                        std::wstring& error) {
  // Abort first drops any entry still being staged, removing its file.
  Abort();
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.facts = entry;
  s.sha256.Reset();
  const std::vector<std::string> parts = zipdetail::SplitEntryPath(WideToSystemBytes(entry.name));
  const zipdetail::FolderPtr root = zipdetail::OpenFolderFollowing(targetFolder_);
  // Flags are passed as 0 because the facts carry no encryption bit, so only the method decides
  // here.
  if (parts.empty() || !root || !CanStageMethod(entry.method, 0)) {
    error = L"the entry cannot be staged";
    state_.reset();
    return false;
  }
  // Nothing is made on the way: the folder must already be there.
  s.folder = zipdetail::OpenFolderBelow(*root, parts, parts.size() - 1, false);
  bool nameTaken = false;
  if (!s.folder || !s.file.Create(*s.folder, temporaryName, nameTaken)) {
    error = SystemErrorText(LastSystemError());
    state_.reset();
    return false;
  }
  // From here on the file exists, and Abort removes it.
  s.open = true;
  if (entry.method == kDeflated) {
    // Negative window bits select raw deflate, since zip entry data carries no zlib header or
    // trailer.
    if (inflateInit2(&s.zs, -MAX_WBITS) != Z_OK) {
      error = L"the inflater cannot be started";
      Abort();
      return false;
    }
    s.inflating = true;
    s.buffer.resize(kInflateBufferBytes);
  }
  return true;
}

bool EntryStager::Feed(const char* data, std::size_t size, std::wstring& error) {
  if (!state_ || !state_->open) {
    error = L"no entry is being staged";
    return false;
  }
  State& s = *state_;
  while (size > 0) {
    std::size_t take = 0;
    // Header phase. First the fixed part arrives, then, once LocalHeaderLength can read the name
    // and extra lengths from it, the rest up to the full length. A header split across many Feed
    // calls is joined in header, and the bytes after it in the same call go to the data branch.
    if (s.headerLength == 0) {
      const std::size_t want = s.header.size() < kLocalHeaderFixedBytes
                                   ? kLocalHeaderFixedBytes - s.header.size()
                                   : static_cast<std::size_t>(LocalHeaderLength(s.header) - s.header.size());
      take = std::min(want, size);
      s.header.append(data, take);
      if (s.header.size() >= kLocalHeaderFixedBytes) {
        const std::uint64_t length = LocalHeaderLength(s.header);
        // A length of 0 from LocalHeaderLength marks bytes that are not a local header.
        if (length == 0) {
          error = L"the entry's local header is not one";
          Abort();
          return false;
        }
        if (s.header.size() == length) s.headerLength = length;
      }
    } else if (s.dataFed < s.facts.compressedSize) {
      // Takes no more than the compressed bytes still owed, so whatever follows the data falls to
      // the last branch.
      take = static_cast<std::size_t>(std::min<std::uint64_t>(s.facts.compressedSize - s.dataFed, size));
      s.dataFed += take;
      if (!s.Consume(data, take, error)) {
        Abort();
        return false;
      }
    } else {
      break;  // a data descriptor, or nothing the entry holds
    }
    data += take;
    size -= take;
  }
  return true;
}

bool EntryStager::End(std::wstring& error) {
  if (!state_ || !state_->open) {
    error = L"no entry is being staged";
    return false;
  }
  State& s = *state_;
  const auto fail = [&](const std::wstring& reason) {
    error = reason;
    Abort();
    return false;
  };
  // A complete entry has its whole header, exactly compressedSize bytes fed and, for deflate, the
  // stream's end seen.
  if (s.headerLength == 0 || s.dataFed != s.facts.compressedSize ||
      (s.facts.method == kDeflated && !s.streamEnded))
    return fail(L"the entry's data did not all arrive");
  if (s.written != s.facts.size) return fail(L"the entry is shorter than it declares");
  // crc is a uLong, possibly wider than 32 bits, so it is narrowed before comparing.
  if (static_cast<std::uint32_t>(s.crc) != s.facts.crc32) return fail(L"the entry's CRC does not match");
  if (WideToUtf8(s.sha256.FinishHex()) != s.facts.sha256)
    return fail(L"the entry does not match its SHA-256 sum");
  ZipEntryInfo info;
  info.modifiedTime = s.facts.modifiedTime;
  info.unixMode = s.facts.unixMode;
  info.size = s.facts.size;
  const unsigned mode =
      s.facts.unixMode ? *s.facts.unixMode : zipdetail::DefaultEntryMode(s.head.data(), s.head.size());
  if (!s.file.Finish(info, mode, zipdetail::PermittedModeBits(ModePolicy::Installed)))
    return fail(SystemErrorText(LastSystemError()));
  state_.reset();  // written whole: it stays under its temporary name
  return true;
}

// With no state, or before the file was created, this only drops the state.
void EntryStager::Abort() {
  if (state_ && state_->open) state_->file.Remove();
  state_.reset();
}

}  // namespace fw
