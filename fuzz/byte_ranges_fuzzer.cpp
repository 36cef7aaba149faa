// An answer to a range request as a hostile server or cache may send it: a
// single 206 or multipart/byteranges, split into reads at awkward places.
// The input is four lines and the body:
//   FILE_SIZE FIRST-LAST[,FIRST-LAST...]   the file's size and the ranges asked for
//   STATUS
//   CONTENT-TYPE
//   CONTENT-RANGE
//   BODY...
// Every byte handed on must be an asked one, in file order and once; an
// answer that is accepted must have handed on every asked byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "net/byte_ranges.h"

namespace {

constexpr std::uint64_t kMostFileBytes = 1 << 20;

std::string_view TakeLine(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

bool ReadNumber(std::string_view& text, std::uint64_t& value) {
  value = 0;
  std::size_t used = 0;
  while (used < text.size() && used < 9 && text[used] >= '0' && text[used] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[used] - '0');
    ++used;
  }
  text.remove_prefix(used);
  return used > 0;
}

// "SIZE FIRST-LAST,..." as the client would ask: merged, within the file.
bool ReadRequest(std::string_view line, std::uint64_t& fileSize, std::vector<fw::ByteRange>& asked) {
  if (!ReadNumber(line, fileSize) || fileSize == 0 || fileSize > kMostFileBytes || !line.starts_with(' ')) {
    return false;
  }
  line.remove_prefix(1);
  std::vector<fw::ByteRange> ranges;
  while (!line.empty()) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!ReadNumber(line, first) || !line.starts_with('-')) return false;
    line.remove_prefix(1);
    if (!ReadNumber(line, last) || last < first || last >= fileSize) return false;
    ranges.push_back({first, last - first + 1});
    if (line.starts_with(',')) line.remove_prefix(1);
  }
  asked = fw::MergeRanges(ranges, 0, 64);
  return !asked.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t fileSize = 0;
  std::vector<fw::ByteRange> asked;
  if (!ReadRequest(TakeLine(text), fileSize, asked)) return 0;
  std::uint64_t status = 0;
  std::string_view statusLine = TakeLine(text);
  if (!ReadNumber(statusLine, status)) return 0;
  const std::string contentType(TakeLine(text));
  const std::string contentRange(TakeLine(text));

  std::uint64_t askedBytes = 0;
  for (const fw::ByteRange& range : asked) askedBytes += range.length;
  std::size_t rangeIndex = 0;
  std::uint64_t next = asked.front().first;  // the next byte that may come
  std::uint64_t delivered = 0;
  fw::RangeAnswerReader reader(asked, fileSize, [&](std::uint64_t offset, const char*, std::size_t bytes) {
    FUZZ_CHECK(bytes > 0);
    while (rangeIndex < asked.size() && offset >= asked[rangeIndex].first + asked[rangeIndex].length) {
      ++rangeIndex;
    }
    FUZZ_CHECK(rangeIndex < asked.size());
    const fw::ByteRange& range = asked[rangeIndex];
    FUZZ_CHECK(offset >= next && offset >= range.first);
    FUZZ_CHECK(offset + bytes <= range.first + range.length);
    next = offset + bytes;
    delivered += bytes;
    return true;
  });
  std::string error;
  if (!reader.Begin(static_cast<std::uint32_t>(status), contentType, contentRange, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(delivered == 0);
    return 0;
  }
  // Reads of changing sizes, so that boundaries and heads fall across them.
  static constexpr std::size_t kReadSizes[] = {1, 7, 2, 64, 3, 4096, 5};
  std::size_t read = 0;
  while (!text.empty()) {
    const std::size_t bytes = std::min(text.size(), kReadSizes[read++ % std::size(kReadSizes)]);
    if (!reader.Feed(text.data(), bytes, error)) {
      FUZZ_CHECK(!error.empty());
      return 0;
    }
    text.remove_prefix(bytes);
  }
  if (reader.Finish(error)) FUZZ_CHECK(delivered == askedBytes);
  return 0;
}
