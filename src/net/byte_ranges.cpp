/*
 * Plans byte-range requests and reads their answers. MergeRanges joins the wanted ranges into a
 * sorted list and RangeHeaderValue renders that list as a Range header. RangeAnswerReader is
 * driven by the caller in order: Begin once with the status and headers, Feed with each piece of
 * the body, then Finish. Feed switches between part heads, collected in head_ up to their blank
 * line, and part bodies counted by partLeft_. Deliver passes only asked bytes to onData and drops
 * the rest, moving nextOffset_ and rangeIndex_ forward only, so asked ranges must be ascending, as
 * MergeRanges returns them.
 */
#include "net/byte_ranges.h"

#include <algorithm>
#include <numeric>

#include "common/text.h"

namespace fw {
namespace {

// A part's head (boundary line and headers) is small; more is not a part.
constexpr std::size_t kMostPartHeadBytes = 8192;

// At most 19 digits, so value * 10 + digit can never overflow 64 bits. Signs, spaces and "*" are
// rejected.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges, std::uint64_t mergeGapBytes,
                                   std::size_t maxCount) {
  // Zero-length ranges are dropped, since they would give an end of first - 1 in the header.
  std::erase_if(ranges, [](const ByteRange& range) { return range.length == 0; });
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : ranges) {
    // A range is joined when it starts within mergeGapBytes of the last range's end. With a gap of
    // 50, {0,100} and {150,50} become {0,200}. std::max keeps a contained range such as {10,20}
    // inside {0,100}.
    if (!merged.empty() && range.first <= merged.back().first + merged.back().length + mergeGapBytes) {
      ByteRange& last = merged.back();
      last.length = std::max(last.first + last.length, range.first + range.length) - last.first;
    } else {
      merged.push_back(range);
    }
  }
  // A maxCount of 0 is treated as 1.
  maxCount = std::max<std::size_t>(maxCount, 1);
  if (merged.size() <= maxCount) return merged;
  // Join across the smallest gaps: find the gap size that leaves maxCount ranges.
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < merged.size(); ++i)
    gaps.push_back(merged[i].first - (merged[i - 1].first + merged[i - 1].length));
  std::vector<std::uint64_t> sorted = gaps;
  const std::size_t joins = merged.size() - maxCount;
  // limit is the joins-th smallest gap. Every gap below it is joined, and gaps equal to it are
  // joined left to right until exactly joins have been made. With gaps [10,5,10] and maxCount 2,
  // joins is 2 and limit is 10; the 5 and the first 10 are joined, giving 2 ranges.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(joins - 1), sorted.end());
  const std::uint64_t limit = sorted[joins - 1];
  std::size_t belowLimit = static_cast<std::size_t>(
      std::count_if(gaps.begin(), gaps.end(), [&](std::uint64_t g) { return g < limit; }));
  std::size_t atLimitToJoin = joins - belowLimit;
  std::vector<ByteRange> joined{merged.front()};
  for (std::size_t i = 1; i < merged.size(); ++i) {
    const std::uint64_t gap = gaps[i - 1];
    bool join = gap < limit;
    if (!join && gap == limit && atLimitToJoin > 0) {
      join = true;
      --atLimitToJoin;
    }
    if (join) {
      joined.back().length = merged[i].first + merged[i].length - joined.back().first;
    } else {
      joined.push_back(merged[i]);
    }
  }
  return joined;
}

std::string RangeHeaderValue(const std::vector<ByteRange>& ranges) {
  std::string text = "bytes=";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += ",";
    // The end is inclusive: {100,50} is written as "100-149".
    text += std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].first + ranges[i].length - 1);
  }
  return text;
}

bool ParseContentRange(std::string_view text, std::uint64_t& first, std::uint64_t& last,
                       std::uint64_t& length) {
  if (!text.starts_with("bytes ")) return false;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  return ParseNumber(text.substr(0, dash), first) &&
         ParseNumber(text.substr(dash + 1, slash - dash - 1), last) &&
         ParseNumber(text.substr(slash + 1), length) && first <= last && last < length;
}

RangeAnswerReader::RangeAnswerReader(std::vector<ByteRange> asked, std::uint64_t fileSize, RangeDataFn onData)
    : asked_(std::move(asked)), fileSize_(fileSize), onData_(std::move(onData)) {
  // With no asked ranges nothing is delivered, and Finish succeeds at once.
  if (!asked_.empty()) nextOffset_ = asked_.front().first;
}

bool RangeAnswerReader::Begin(std::uint32_t status, const std::string& contentType,
                              const std::string& contentRange, std::string& error) {
  // A 200 carries the whole file instead of the asked parts, so it is refused rather than
  // filtered.
  if (status == 200) {
    error = "the server answered a range request with the whole file (HTTP 200)";
    return false;
  }
  if (status != 206) {
    error = "the server answered a range request with HTTP " + std::to_string(status);
    return false;
  }
  const std::string type = ToLowerAscii(contentType);
  if (type.starts_with("multipart/byteranges")) {
    // The index is found in the lowered copy and used on contentType, which relies on lowering
    // keeping every position.
    const auto at = type.find("boundary=");
    if (at == std::string::npos) {
      error = "a multipart answer without a boundary";
      return false;
    }
    // The boundary keeps its case: take it from the header as sent.
    boundary_ = contentType.substr(at + 9);
    if (!boundary_.empty() && boundary_.front() == '"') {
      const auto close = boundary_.find('"', 1);
      // A quoted boundary ends at its closing quote, and an unclosed quote leaves it empty and
      // rejected. An unquoted boundary ends at the next ";".
      boundary_ = close == std::string::npos ? std::string() : boundary_.substr(1, close - 1);
    } else {
      boundary_ = boundary_.substr(0, boundary_.find(';'));
    }
    if (boundary_.empty() || boundary_.size() > 200) {
      error = "a multipart answer with an unusable boundary";
      return false;
    }
    multipart_ = true;
    return true;
  }
  return StartPart(contentRange, error);
}

bool RangeAnswerReader::StartPart(const std::string& contentRange, std::string& error) {
  std::uint64_t first = 0, last = 0, length = 0;
  if (!ParseContentRange(contentRange, first, last, length)) {
    error = "unexpected Content-Range \"" + contentRange + "\"";
    return false;
  }
  // The total length must equal fileSize_, so a part of a file whose size has changed is refused.
  if (length != fileSize_) {
    error = "Content-Range \"" + contentRange + "\" is of a file of another length";
    return false;
  }
  // A part may begin before the next asked byte (joined ranges), never after it.
  if (rangeIndex_ >= asked_.size() || first > nextOffset_) {
    error = "Content-Range \"" + contentRange + "\" does not hold the bytes asked for";
    return false;
  }
  partOffset_ = first;
  // Inclusive bounds: "0-99" gives 100 bytes.
  partLeft_ = last - first + 1;
  inPart_ = true;
  return true;
}

bool RangeAnswerReader::Deliver(const char* data, std::size_t size, std::string& error) {
  while (size > 0 && rangeIndex_ < asked_.size()) {
    const ByteRange& range = asked_[rangeIndex_];
    const std::uint64_t rangeEnd = range.first + range.length;
    // For example, with nextOffset_ at 150 and a part starting at 100, the part's first 50 bytes
    // are skipped.
    if (partOffset_ < nextOffset_) {  // bytes before the next asked one: dropped
      const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(nextOffset_ - partOffset_, size));
      data += skip;
      size -= skip;
      partOffset_ += skip;
      continue;
    }
    // Takes only up to the end of the current asked range. Bytes after it come back through the
    // skip branch once nextOffset_ has moved to the next range.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(rangeEnd - nextOffset_, size));
    if (!onData_(nextOffset_, data, take)) {
      // An empty error tells the caller the callback stopped the transfer, not a fault in the
      // answer.
      error.clear();
      return false;
    }
    data += take;
    size -= take;
    partOffset_ += take;
    nextOffset_ += take;
    // Once the last range is complete the loop ends, and the part's remaining bytes are dropped.
    // Feed still counts them off partLeft_.
    if (nextOffset_ == rangeEnd && ++rangeIndex_ < asked_.size()) nextOffset_ = asked_[rangeIndex_].first;
  }
  return true;
}

bool RangeAnswerReader::Feed(const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    if (inPart_) {
      // Bytes beyond partLeft_ stay in the piece and are read as the next part's head.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(partLeft_, size));
      if (!Deliver(data, take, error)) return false;
      data += take;
      size -= take;
      partLeft_ -= take;
      if (partLeft_ == 0) inPart_ = false;
      continue;
    }
    if (ended_) {
      // What follows the closing boundary is the epilogue, ignored; a few
      // bytes of it (the line end) may arrive in a later piece.
      epilogueBytes_ += size;
      // The epilogue is allowed up to kMostPartHeadBytes in total; beyond that it falls through to
      // the length error.
      if (epilogueBytes_ <= kMostPartHeadBytes) return true;
    }
    // A single-part answer has nothing after its Content-Range part, so any extra byte is an
    // error.
    if (!multipart_ || ended_) {
      error = "the answer is longer than its Content-Range";
      return false;
    }
    // A part's head: up to the blank line after its headers.
    const std::size_t before = head_.size();
    // At most kMostPartHeadBytes are taken per pass, which keeps head_ bounded for the size check
    // below.
    head_.append(data, std::min<std::size_t>(size, kMostPartHeadBytes));
    const std::string closing = "--" + boundary_ + "--";
    const auto blank = head_.find("\r\n\r\n");
    const auto end = head_.find(closing);
    // A closing boundary before any blank line means no more parts follow.
    if (end != std::string::npos && (blank == std::string::npos || end < blank)) {
      ended_ = true;
      return true;  // what follows the closing boundary is the epilogue
    }
    if (blank == std::string::npos) {
      if (head_.size() >= kMostPartHeadBytes) {
        error = "a multipart answer with a malformed part";
        return false;
      }
      // No blank line yet: the whole piece went into head_ and is consumed.
      const std::size_t used = head_.size() - before;
      data += used;
      size -= used;
      continue;
    }
    // Only this piece's bytes up to the end of the blank line are consumed: with before 10 and the
    // blank at 30, 24 bytes are used.
    const std::size_t used = blank + 4 - before;
    data += used;
    size -= used;
    // The piece may have brought the part's body and the next parts too:
    // only the head is read as headers.
    head_.resize(blank + 4);
    if (!ReadPartHead(error)) return false;
  }
  return true;
}

bool RangeAnswerReader::ReadPartHead(std::string& error) {
  const std::string head = std::move(head_);
  head_.clear();
  // Searching, rather than matching at offset 0, lets the line end left after the previous body
  // come before the boundary line.
  const auto at = head.find("--" + boundary_ + "\r\n");
  if (at == std::string::npos) {
    error = "a multipart answer with a malformed part";
    return false;
  }
  std::string contentRange;
  // Skips "--", the boundary and its "\r\n", which are the boundary's length plus 4.
  std::size_t line = at + boundary_.size() + 4;
  while (line < head.size()) {
    const auto end = head.find("\r\n", line);
    const std::string text = head.substr(line, end - line);
    line = end == std::string::npos ? head.size() : end + 2;
    const auto colon = text.find(':');
    // Header names are compared without case, and the last Content-Range wins. Without one,
    // contentRange stays empty and StartPart fails.
    if (colon != std::string::npos && ToLowerAscii(text.substr(0, colon)) == "content-range") {
      contentRange = text.substr(colon + 1);
      contentRange.erase(0, contentRange.find_first_not_of(" \t"));
      contentRange.erase(contentRange.find_last_not_of(" \t") + 1);
    }
  }
  return StartPart(contentRange, error);
}

bool RangeAnswerReader::Finish(std::string& error) const {
  // Fails when a part was cut short or an asked range never came.
  if (inPart_ || rangeIndex_ < asked_.size()) {
    error = "the answer ended before every asked byte arrived";
    return false;
  }
  return true;
}

}  // namespace fw
