/*
 * Runs one server check on a worker thread behind the splash. The splash's Cancel sets an atomic
 * flag that the check polls, and every 100 ms tick updates the waiting text once a second has
 * passed.
 */
#include "app/first_check.h"

#include <atomic>

#include "app/splash_dlg.h"
#include "common/text.h"
#include "net/http_client.h"
#include "startup/server_check.h"
#include "startup/servers.h"

namespace fw {
namespace {

// A quiet first second: most servers answer before the user needs to know more.
constexpr std::chrono::seconds kQuietTime{1};

}  // namespace

bool CheckServerBehindSplash(HttpClient& client, int serverIndex, CSplashDlg& splash,
                             std::chrono::milliseconds timeout, std::wstring& error) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::atomic<bool> cancelled{false};
  const std::wstring label = ServerName(client.Servers().at(static_cast<std::size_t>(serverIndex)));
  bool usable = false;
  std::wstring checkError;
  splash.RunBehind(
      [&] {
        usable = CheckServerWithin(
            client, serverIndex, timeout, [&cancelled] { return cancelled.load(); }, L"Cancelled by user",
            checkError);
      },
      [&] { cancelled = true; },
      [&] {
        // duration_cast truncates, so a 2.7 s wait shows as 2 s. After Cancel, the text stops
        // changing.
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
        if (waited >= kQuietTime && !cancelled.load()) {
          splash.SetText(
              FormatText(L"Waiting for %s to answer (%d s)...", label, static_cast<int>(waited.count())));
        }
      });
  // The worker wrote usable and checkError, and RunBehind has joined it by now. error is left
  // untouched on success.
  if (usable) return true;
  error = checkError;
  return false;
}

}  // namespace fw
