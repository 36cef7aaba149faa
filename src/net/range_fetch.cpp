// HttpClient::FetchRanges: parts of a file by range requests.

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

}  // namespace

FetchResult HttpClient::FetchRanges(const std::wstring& url, const std::vector<ByteRange>& ranges,
                                    std::uint64_t fileSize, const RangeDataFn& onData, RangeAnswer& answer,
                                    std::wstring& error) const {
  answer = RangeAnswer::Unusable;
  if (!net_detail::CheckRequest(sessionOpen_, url, error)) return FetchResult::Failed;
  net_detail::RequestSettings settings;
  settings.url = WideToUtf8(url);
  settings.headers = {"Range: " + RangeHeaderValue(ranges)};
  ApplyCommonSettings(settings);
  RangeAnswerReader reader(ranges, fileSize, onData);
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
