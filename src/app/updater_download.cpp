#include "app/updater_download.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/splash_dlg.h"

namespace fw {

FetchResult DownloadBehindSplash(CSplashDlg& splash, const BuildInfo& package, const DownloadFn& download) {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  splash.ShowCancel([&] { cancelled = true; });
  splash.SetText(UpdaterDownloadText(package.fileName, 0, 0));

  FetchResult result = FetchResult::Failed;
  std::thread worker([&] {
    result = download([&](std::uint64_t done, std::uint64_t total) {
      bytesDone = done;
      bytesTotal = total;
      return !cancelled.load();
    });
    finished = true;
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (finished.load()) {
      loop.quit();
      return;
    }
    splash.SetText(UpdaterDownloadText(package.fileName, bytesDone.load(), bytesTotal.load()));
  });
  poll.start(100);
  loop.exec();
  worker.join();
  splash.HideCancel();
  return cancelled.load() && result != FetchResult::Ok ? FetchResult::Cancelled : result;
}

}  // namespace fw
