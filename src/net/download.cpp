// HttpClient::DownloadToFile: resumable download straight to disk.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/growing_file_digest.h"
#include "common/locked_file.h"
#include "common/system_error.h"
#include "common/text.h"
#include "net/curl_request.h"
#include "net/http_client.h"

namespace fw {
namespace {

constexpr int kMaxAttempts = 4;

// How one attempt ended.
enum class Next {
  Return,           // the call ends with the attempt's result
  RetryAfterPause,  // transient failure
  RetryAtOnce,      // the partial file was unusable and has been deleted
};

struct AttemptEnd {
  Next next = Next::Return;
  FetchResult result = FetchResult::Failed;
};

// Leading decimal digits of text; nullopt when it starts with none.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t used = 0;
  for (; used < text.size() && text[used] >= '0' && text[used] <= '9'; ++used) {
    value = value * 10 + static_cast<std::uint64_t>(text[used] - '0');
  }
  if (used == 0) return std::nullopt;
  return value;
}

// The body of one attempt goes through here: the status is judged when the
// headers are complete and before the first byte is written.
class DownloadAttempt final : public net_detail::BodySink {
 public:
  DownloadAttempt(const std::wstring& path, std::uint64_t localSize, const TransferProgressFn& progress,
                  std::uint64_t unannouncedCeiling, std::uint64_t sizeLimit, std::wstring stalledText,
                  GrowingFileDigest* digest)
      : widePath_(path),
        localSize_(localSize),
        progress_(progress),
        unannouncedCeiling_(unannouncedCeiling),
        sizeLimit_(sizeLimit),
        stalledText_(std::move(stalledText)),
        digest_(digest) {}

  // The attempt's verdict once the transfer has returned with curl's code.
  AttemptEnd Finish(long curlCode, const net_detail::ResponseHead& head,
                    const net_detail::RequestSettings& settings, std::wstring& error) {
    if (!judged_ && head.status != 0 && (curlCode == CURLE_OK || curlCode == CURLE_PARTIAL_FILE)) {
      Judge(head);  // an answer without a body
    }
    if (!end_) Flush();
    if (end_) {
      error = error_;
      return *end_;
    }
    file_.Close();
    if (head.stop == net_detail::TransferStop::Aborted) {
      error = L"Cancelled";
      return {Next::Return, FetchResult::Cancelled};
    }
    if (head.stop == net_detail::TransferStop::Stalled) {
      error = stalledText_;
      return {Next::RetryAfterPause, FetchResult::Failed};
    }
    if (!judged_) {  // no answer: the request could not be made
      error = net_detail::RequestErrorText(curlCode, settings, head);
      return {Next::RetryAfterPause, FetchResult::Failed};
    }
    if (curlCode != CURLE_OK && curlCode != CURLE_PARTIAL_FILE) {
      error = net_detail::RequestErrorText(curlCode, settings, head);
      return {Next::RetryAfterPause, FetchResult::Failed};
    }
    if (bytesTotal_ != 0 && bytesDone_ < bytesTotal_) {
      error = L"Connection dropped";
      return {Next::RetryAfterPause, FetchResult::Failed};
    }
    return {Next::Return, FetchResult::Ok};
  }

  bool OnData(const net_detail::ResponseHead& head, const char* data, std::size_t size) override {
    if (!judged_) Judge(head);
    if (end_) return false;
    // Never more than the server announced, nor without an announcement
    // more than the ceiling: a body that does not end must not fill the disk.
    // A file whose size is known beforehand (a signed manifest's) may not
    // grow past it either, whatever the server announces.
    const std::uint64_t announcedLimit = bytesTotal_ != 0 ? bytesTotal_ : unannouncedCeiling_;
    const bool bySize = sizeLimit_ != 0 && sizeLimit_ < announcedLimit;
    const std::uint64_t limit = bySize ? sizeLimit_ : announcedLimit;
    if (size > limit - std::min(limit, bytesDone_)) {
      if (!Flush()) return false;
      file_.Close();
      Stop({Next::Return, FetchResult::Failed},
           bySize ? L"Server sent more than the " + FormatSize(sizeLimit_) + L" the release manifest names"
           : bytesTotal_ != 0 ? L"Server sent more than the announced " + FormatSize(bytesTotal_)
                              : L"Server sent more than " + FormatSize(unannouncedCeiling_) +
                                    L" without announcing a length");
      return false;
    }
    pending_.insert(pending_.end(), data, data + size);
    bytesDone_ += size;
    // A slow connection still gets what arrived onto the disk within a
    // second, for the next run to resume from if this one is killed.
    if ((pending_.size() >= kWriteBatchBytes ||
         std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval) &&
        !Flush())
      return false;
    if (progress_ && !progress_(bytesDone_, bytesTotal_)) {
      if (!Flush()) return false;
      file_.Close();
      Stop({Next::Return, FetchResult::Cancelled}, L"Cancelled");
      return false;
    }
    return true;
  }

 private:
  // What arrived is written in batches: a TLS record at a time meant a
  // write call per 16 KB, which cost the receiving thread a tenth of its time.
  static constexpr std::size_t kWriteBatchBytes = 512 * 1024;
  static constexpr std::chrono::seconds kFlushInterval{1};

  // Writes what is pending; false (and the attempt stopped, the file closed)
  // when the write fails.
  bool Flush() {
    if (pending_.empty()) return true;
    std::uint32_t code = 0;
    if (!file_.WriteAll(pending_.data(), pending_.size(), code)) {
      pending_.clear();
      file_.Close();
      Stop({Next::Return, FetchResult::Failed}, L"Failed to write file: " + SystemErrorText(code));
      return false;
    }
    fileBytes_ += pending_.size();
    pending_.clear();
    lastFlush_ = std::chrono::steady_clock::now();
    if (digest_) digest_->Advance(fileBytes_);
    return true;
  }

  void Stop(AttemptEnd end, std::wstring error) {
    end_ = end;
    error_ = std::move(error);
  }

  void Judge(const net_detail::ResponseHead& head) {
    judged_ = true;
    // Whatever the answer does to the file, the digest must not read it meanwhile.
    if (digest_) digest_->Pause();
    const std::uint32_t status = head.status;
    if (status == 404) return Stop({Next::Return, FetchResult::NotFound}, L"HTTP 404");
    if (status == 416 && localSize_ != 0) return Stop({Next::Return, FetchResult::Ok}, {});
    if (status != 200 && status != 206) {
      const Next next = status >= 500 ? Next::RetryAfterPause : Next::Return;
      return Stop({next, FetchResult::Failed}, FormatText(L"HTTP %lu", static_cast<unsigned long>(status)));
    }
    bool append = false;
    if (status == 200) {
      bytesTotal_ = ParseUnsigned(head.HeaderText("Content-Length")).value_or(0);
    } else {
      const std::string range = head.HeaderText("Content-Range");
      const auto slash = range.find('/');
      bytesTotal_ = slash == std::string::npos ? 0 : ParseUnsigned(range.substr(slash + 1)).value_or(0);
      const auto space = range.find(' ');
      const std::optional<std::uint64_t> start =
          space == std::string::npos ? std::nullopt : ParseUnsigned(range.substr(space + 1));
      if (start && *start == 0 && localSize_ != 0) {
        append = false;  // the server sends the whole file after all
      } else if (!start || *start != localSize_) {
        RemoveFile(widePath_);
        return Stop({Next::RetryAtOnce, FetchResult::Failed},
                    L"Unexpected Content-Range: " + Utf8ToWide(range));
      } else {
        append = true;
        bytesDone_ = localSize_;
      }
    }
    OpenFile(append);
  }

  void OpenFile(bool append) {
    // A file another download holds is refused, never emptied under it; a
    // link or special file at the name is refused, never followed or opened.
    std::uint32_t code = 0;
    bool notAFile = false;
    if (!file_.Open(widePath_, append, code, &notAFile)) {
      Stop({Next::Return, FetchResult::Failed},
           L"Failed to write file: " + widePath_ + L" - " +
               (notAFile
                    ? std::wstring(L"not a regular file (a link, folder or special file stands at its name)")
                    : SystemErrorText(code)));
      return;
    }
    fileBytes_ = bytesDone_;
    pending_.reserve(kWriteBatchBytes + kWriteBatchBytes / 2);
    if (digest_) digest_->Follow(widePath_, bytesDone_);
  }

  std::wstring widePath_;
  std::uint64_t localSize_;
  const TransferProgressFn& progress_;
  std::uint64_t unannouncedCeiling_;
  std::uint64_t sizeLimit_;  // 0: none
  std::wstring stalledText_;
  bool judged_ = false;
  std::optional<AttemptEnd> end_;
  std::wstring error_;
  std::uint64_t bytesDone_ = 0;
  std::uint64_t bytesTotal_ = 0;
  std::uint64_t fileBytes_ = 0;  // what the file holds; bytesDone_ less what is pending
  std::vector<char> pending_;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
  LockedWriteFile file_;
  GrowingFileDigest* digest_;
};

}  // namespace

FetchResult HttpClient::DownloadToFile(const std::wstring& url, const std::wstring& filePath,
                                       const TransferProgressFn& progress, std::wstring& error) const {
  return DownloadToFileWith(url, filePath, progress, error, nullptr, nullptr, 0);
}

FetchResult HttpClient::DownloadToFileWith(const std::wstring& url, const std::wstring& filePath,
                                           const TransferProgressFn& progress, std::wstring& error,
                                           GrowingFileDigest* digest, const std::atomic<bool>* stop,
                                           std::uint64_t sizeLimit, const RetryWaitFn* retryWait) const {
  for (int attempt = 1;; ++attempt) {
    if (stop && stop->load()) {
      error = L"Cancelled";
      return FetchResult::Cancelled;
    }
    // What a link at the name points to is not ours to resume from.
    const std::uint64_t localSize = GetFileSizeNoFollow(filePath);
    AttemptEnd end{Next::RetryAfterPause, FetchResult::Failed};
    if (net_detail::CheckRequest(sessionOpen_, url, error)) {
      net_detail::RequestSettings settings;
      settings.url = WideToUtf8(url);
      ApplyCommonSettings(settings);
      settings.rangeFrom = localSize;
      settings.stop = stop;
      net_detail::ResponseHead head;
      DownloadAttempt body(filePath, localSize, progress, unannouncedCeiling_, sizeLimit,
                           StoppedTransferText(static_cast<int>(net_detail::TransferStop::Stalled)), digest);
      const long code = net_detail::PerformGet(settings, head, body);
      end = body.Finish(code, head, settings, error);
    }
    if (end.next == Next::Return || attempt == kMaxAttempts) return end.result;
    if (end.next == Next::RetryAfterPause) {
      const std::chrono::milliseconds pause(attempt * 1000);
      const auto sleep = [this](std::chrono::milliseconds span) {
        if (retryPause_) {
          retryPause_(span);
        } else {
          std::this_thread::sleep_for(span);
        }
      };
      if (retryWait == nullptr || !*retryWait) {
        sleep(pause);
        continue;
      }
      // Counted down a second at a time, so that whoever waits sees it and may stop it.
      for (auto left = std::chrono::ceil<std::chrono::seconds>(pause); left.count() > 0; --left) {
        if ((stop && stop->load()) || !(*retryWait)(left, error)) {
          error = L"Cancelled";
          return FetchResult::Cancelled;
        }
        sleep(std::chrono::seconds(1));
      }
    }
  }
}

}  // namespace fw
