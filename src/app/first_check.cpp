#include "app/first_check.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/splash_dlg.h"
#include "common/text.h"
#include "net/http_client.h"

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
  std::atomic<bool> finished{false};
  client.SetAbortCheck([&] { return cancelled.load() || Clock::now() - start > timeout; });
  splash.ShowCancel([&] { cancelled = true; });

  const std::wstring label = client.Servers().at(static_cast<std::size_t>(serverIndex)).label;
  bool usable = false;
  std::wstring checkError;
  std::thread worker([&] {
    usable = client.CheckServer(serverIndex, checkError);
    finished = true;
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (finished.load()) {
      loop.quit();
      return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    if (waited >= kQuietTime && !cancelled.load()) {
      splash.SetText(
          FormatText(L"Waiting for %s to answer (%d s)...", label, static_cast<int>(waited.count())));
    }
  });
  poll.start(100);
  loop.exec();
  worker.join();
  client.SetAbortCheck({});
  splash.HideCancel();

  if (usable) return true;
  if (cancelled.load()) {
    error = L"Cancelled by user";
  } else if (Clock::now() - start > timeout) {
    error = FormatText(L"No answer within %d s",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  } else {
    error = checkError;
  }
  return false;
}

}  // namespace fw
