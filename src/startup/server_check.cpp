/*
 * Runs one server check under a deadline: the client's abort check ends the request once `stop`
 * returns true or the time passes. A failure is then put down to the stop, the deadline or the
 * check's own error, in that order.
 */
#include "startup/server_check.h"

#include "common/text.h"

namespace fw {

bool CheckServerWithin(HttpClient& client, int serverIndex, std::chrono::milliseconds timeout,
                       const std::function<bool()>& stop, const std::wstring& stopReason,
                       std::wstring& error) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto stopped = [&stop] { return stop && stop(); };
  client.SetAbortCheck([&] { return stopped() || Clock::now() - start > timeout; });
  std::wstring checkError;
  const bool usable = client.CheckServer(serverIndex, checkError);
  // Cleared right away, since the abort check refers to this call's locals.
  client.SetAbortCheck({});
  if (usable) return true;
  if (stopped()) {
    error = stopReason;
  } else if (Clock::now() - start > timeout) {
    error = FormatText(L"No answer within %d s",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  } else {
    error = checkError;
  }
  return false;
}

}  // namespace fw
