/*
 * Runs the download through the splash's RunBehind, handing it the download, a cancel action that
 * sets the flag, and a refresh that redraws the text from the atomics the progress callback fills;
 * that callback returns false once Cancel has been pressed.
 */
#include "app/updater_download.h"

#include <atomic>

#include "app/splash_dlg.h"

namespace fw {

FetchResult DownloadBehindSplash(CSplashDlg& splash, const BuildInfo& package, const DownloadFn& download) {
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  splash.SetText(UpdaterDownloadText(package.fileName, 0, 0));
  FetchResult result = FetchResult::Failed;
  splash.RunBehind(
      [&] {
        result = download([&](std::uint64_t done, std::uint64_t total) {
          bytesDone = done;
          bytesTotal = total;
          return !cancelled.load();
        });
      },
      [&] { cancelled = true; },
      [&] { splash.SetText(UpdaterDownloadText(package.fileName, bytesDone.load(), bytesTotal.load())); });
  // After a Cancel, an Ok download stays Ok, but any other result, Failed included, is reported as
  // Cancelled.
  return cancelled.load() && result != FetchResult::Ok ? FetchResult::Cancelled : result;
}

}  // namespace fw
