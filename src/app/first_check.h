#pragma once
// The first server check behind the splash: it runs on a thread of its own
// so that the splash stays painted, shows how long it has waited, can be
// cancelled from the splash, and gives up after a time limit, so a server
// that never answers (or trickles its answer) cannot hold start-up for ever.
// GUI thread only.

#include <chrono>
#include <string>

namespace fw {

class CSplashDlg;
class HttpClient;

// HttpClient::CheckServer(serverIndex) behind the splash. False with error
// set on failure; "Cancelled by user" or "No answer within N s" when it was
// stopped. The client must not be used elsewhere meanwhile.
bool CheckServerBehindSplash(HttpClient& client, int serverIndex, CSplashDlg& splash,
                             std::chrono::milliseconds timeout, std::wstring& error);

}  // namespace fw
