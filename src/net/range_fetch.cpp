// HttpClient::FetchRanges: parts of a file by range requests.

#include <algorithm>

#include "common/text.h"
#include "net/byte_ranges.h"
#include "net/curl_request.h"
#include "net/http_client.h"

namespace fw {
namespace {

class RangeAnswerSink final : public net_detail::BodySink {
 public:
  explicit RangeAnswerSink(RangeAnswerReader& reader) : reader_(reader) {}

  bool OnData(const net_detail::ResponseHead& head, const char* data, std::size_t size) override {
    if (failed_) return false;
    if (!begun_) {
      begun_ = true;
      status_ = head.status;
      if (!reader_.Begin(head.status, head.HeaderText("Content-Type"), head.HeaderText("Content-Range"),
                         reason_))
        return Fail();
    }
    if (!reader_.Feed(data, size, reason_)) return Fail();
    return true;
  }

  bool failed_ = false;
  bool begun_ = false;
  std::uint32_t status_ = 0;
  std::string reason_;  // empty after a failure: the receiver stopped it

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  RangeAnswerReader& reader_;
};

// Ranges asked in one multi-range request: well below what servers accept in a header.
constexpr std::size_t kMostRangesPerRequest = 64;
// One range per request: ranges closer than this come in one, since a request costs a round trip.
constexpr std::uint64_t kSingleRequestGapBytes = 262144;
// Tries of a request cut short that delivered nothing new.
constexpr int kRangeRetries = 2;

// "https://host:port" of a URL: what a server's way with ranges is kept by.
std::string OriginOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return url.substr(0, path);
}

// The part of the ranges from offset on.
std::vector<ByteRange> RangesFrom(const std::vector<ByteRange>& ranges, std::uint64_t offset) {
  std::vector<ByteRange> left;
  for (const ByteRange& range : ranges) {
    const std::uint64_t end = range.first + range.length;
    if (end <= offset) continue;
    const std::uint64_t first = std::max(range.first, offset);
    left.push_back({first, end - first});
  }
  return left;
}

// The ranges (or their parts) that end before end.
std::vector<ByteRange> RangesWithin(const std::vector<ByteRange>& ranges, std::uint64_t end) {
  std::vector<ByteRange> within;
  for (const ByteRange& range : ranges) {
    if (range.first >= end) break;
    within.push_back({range.first, std::min(range.first + range.length, end) - range.first});
  }
  return within;
}

std::vector<ByteRange> JoinForSingleRequests(const std::vector<ByteRange>& ranges) {
  return MergeRanges(ranges, kSingleRequestGapBytes, ranges.size());
}

}  // namespace

FetchResult HttpClient::FetchRanges(const std::wstring& url, const std::vector<ByteRange>& ranges,
                                    std::uint64_t fileSize, const RangeDataFn& onData, RangeAnswer& answer,
                                    std::wstring& error) const {
  return FetchRangesCovering(url, ranges, ranges, fileSize, onData, answer, error);
}

FetchResult HttpClient::FetchAllRanges(const std::wstring& url, const std::vector<ByteRange>& ranges,
                                       std::uint64_t fileSize, const RangeDataFn& onData,
                                       const std::function<void(const std::wstring&)>& log,
                                       RangeAnswer& answer, std::wstring& error) const {
  const std::string host = OriginOf(WideToUtf8(url));
  bool single;
  {
    const std::lock_guard lock(rangeWaysMutex_);
    single = singleRangeHosts_.contains(host);
  }
  // Where the next undelivered byte is: a retry or another way goes on from there.
  std::uint64_t delivered = 0;
  const RangeDataFn track = [&](std::uint64_t offset, const char* data, std::size_t size) {
    delivered = offset + size;
    return onData(offset, data, size);
  };
  int retriesLeft = kRangeRetries;
  for (std::vector<ByteRange> left = ranges; !left.empty(); left = RangesFrom(left, delivered)) {
    const std::uint64_t before = delivered;
    std::vector<ByteRange> request = single ? JoinForSingleRequests(left) : left;
    request.resize(std::min(request.size(), single ? std::size_t{1} : kMostRangesPerRequest));
    const std::vector<ByteRange> wanted = RangesWithin(left, request.back().first + request.back().length);
    const FetchResult fetched = FetchRangesCovering(url, request, wanted, fileSize, track, answer, error);
    if (fetched == FetchResult::Cancelled || fetched == FetchResult::NotFound) return fetched;
    if (fetched == FetchResult::Ok) {
      delivered = wanted.back().first + wanted.back().length;
      continue;
    }
    if (!single && request.size() > 1) {
      // Fronts that cannot serve several ranges at once are common; they
      // serve one range per request well.
      single = true;
      {
        const std::lock_guard lock(rangeWaysMutex_);
        singleRangeHosts_.insert(host);
      }
      if (log)
        log(L"  The server does not answer several ranges in one request (" + error +
            L"); the rest come one range per request.");
      continue;
    }
    // A cut line: try again from where it stopped, while that moves on.
    if (answer != RangeAnswer::Ranges) return fetched;
    if (delivered > before) retriesLeft = kRangeRetries;
    if (retriesLeft-- == 0) return fetched;
  }
  answer = RangeAnswer::Ranges;
  return FetchResult::Ok;
}

FetchResult HttpClient::FetchRangesCovering(const std::wstring& url, const std::vector<ByteRange>& request,
                                            const std::vector<ByteRange>& wanted, std::uint64_t fileSize,
                                            const RangeDataFn& onData, RangeAnswer& answer,
                                            std::wstring& error) const {
  answer = RangeAnswer::Unusable;
  if (!net_detail::CheckRequest(sessionOpen_, url, error)) return FetchResult::Failed;
  net_detail::RequestSettings settings;
  settings.url = WideToUtf8(url);
  settings.headers = {"Range: " + RangeHeaderValue(request)};
  ApplyCommonSettings(settings);
  RangeAnswerReader reader(wanted, fileSize, onData);
  RangeAnswerSink sink(reader);
  net_detail::ResponseHead head;
  const long code = net_detail::PerformGet(settings, head, sink);
  if (head.stop != net_detail::TransferStop::None) {
    error = StoppedTransferText(static_cast<int>(head.stop));
    answer = RangeAnswer::Ranges;
    return head.stop == net_detail::TransferStop::Aborted ? FetchResult::Cancelled : FetchResult::Failed;
  }
  if (sink.failed_ && sink.reason_.empty()) {
    error = L"Cancelled";
    answer = RangeAnswer::Ranges;
    return FetchResult::Cancelled;
  }
  if (!sink.begun_ && head.status != 0) {  // an answer without a body
    std::string reason;
    if (!reader.Begin(head.status, head.HeaderText("Content-Type"), head.HeaderText("Content-Range"),
                      reason)) {
      sink.failed_ = true;
      sink.reason_ = reason;
      sink.status_ = head.status;
    }
  }
  if (sink.failed_) {
    if (sink.status_ == 200) answer = RangeAnswer::WholeFile;
    if (head.status == 404) {
      error = L"HTTP 404";
      return FetchResult::NotFound;
    }
    error = Utf8ToWide(sink.reason_);
    return FetchResult::Failed;
  }
  if (code != 0 || head.status == 0) {
    error = net_detail::RequestErrorText(code, settings, head);
    answer = RangeAnswer::Ranges;  // the server may well answer ranges; the line failed
    return FetchResult::Failed;
  }
  std::string reason;
  if (!reader.Finish(reason)) {
    error = Utf8ToWide(reason);
    return FetchResult::Failed;
  }
  answer = RangeAnswer::Ranges;
  return FetchResult::Ok;
}

}  // namespace fw
