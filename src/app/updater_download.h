#pragma once
// The updater package's download behind the splash: it runs on a thread of
// its own so that the splash stays painted and shows how much has arrived,
// and the splash's Cancel stops it (the bytes stay in the download cache for
// the next start). GUI thread only.

#include "startup/self_update.h"

namespace fw {

class CSplashDlg;

// Runs download, showing its progress on the splash; Cancelled when the
// user pressed Cancel, else the download's own result.
FetchResult DownloadBehindSplash(CSplashDlg& splash, const BuildInfo& package, const DownloadFn& download);

}  // namespace fw
