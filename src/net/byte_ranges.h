#pragma once
// Byte ranges of one file fetched with range requests: which ranges to ask
// for, and reading the answer (a single 206 or multipart/byteranges) back
// into the bytes of the file, checked against what was asked.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// The ranges sorted and joined where they touch or lie at most mergeGapBytes
// apart; then, while there are more than maxCount, the two with the smallest
// gap between them are joined (a few wasted bytes cost less than a request).
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges, std::uint64_t mergeGapBytes,
                                   std::size_t maxCount);

// "bytes=0-99,200-299"
std::string RangeHeaderValue(const std::vector<ByteRange>& ranges);

// Receives the bytes of the asked ranges, in file order, each byte once.
// False stops the transfer.
using RangeDataFn = std::function<bool(std::uint64_t offset, const char* data, std::size_t size)>;

// Reads one answer to a range request. Parts may cover more than was asked
// (a server may join ranges); bytes outside the asked ranges are dropped,
// and a part that skips asked bytes, a Content-Range of another file length,
// or a body that ends early makes the answer unusable.
class RangeAnswerReader {
 public:
  RangeAnswerReader(std::vector<ByteRange> asked, std::uint64_t fileSize, RangeDataFn onData);

  // The answer's head: false with the reason when it is not a usable 206.
  bool Begin(std::uint32_t status, const std::string& contentType, const std::string& contentRange,
             std::string& error);
  // False with the reason (empty when onData stopped it).
  bool Feed(const char* data, std::size_t size, std::string& error);
  // After the body: false with the reason when asked bytes are missing.
  bool Finish(std::string& error) const;

 private:
  bool StartPart(const std::string& contentRange, std::string& error);
  bool Deliver(const char* data, std::size_t size, std::string& error);
  bool ReadPartHead(std::string& error);

  std::vector<ByteRange> asked_;
  std::uint64_t fileSize_;
  RangeDataFn onData_;
  std::size_t rangeIndex_ = 0;    // the asked range the next byte belongs to
  std::uint64_t nextOffset_ = 0;  // the next asked byte
  bool multipart_ = false;
  std::string boundary_;
  std::string head_;              // a multipart part's head as it arrives
  std::uint64_t partOffset_ = 0;  // file offset of the part's next byte
  std::uint64_t partLeft_ = 0;    // body bytes of the current part still to come
  bool inPart_ = false;
  bool ended_ = false;  // the closing boundary arrived
  std::size_t epilogueBytes_ = 0;
};

// Offsets of "bytes FIRST-LAST/LENGTH"; false when the text is not that.
bool ParseContentRange(std::string_view text, std::uint64_t& first, std::uint64_t& last,
                       std::uint64_t& length);

}  // namespace fw
