#pragma once
// The check of one update server at start-up, with a time limit, so that a
// server that never answers (or trickles its answer) cannot hold start-up
// for ever. Blocks for as long as the request takes; the window runs it on a
// thread of its own behind its splash.

#include <chrono>
#include <functional>
#include <string>

#include "net/http_client.h"

namespace fw {

// HttpClient::CheckServer(serverIndex), given up once `timeout` has passed
// or `stop` (may be empty) returns true. False with error set on failure:
// stopReason when stopped, "No answer within N s" when the time ran out,
// else the check's own reason. The client must not be used elsewhere meanwhile.
bool CheckServerWithin(HttpClient& client, int serverIndex, std::chrono::milliseconds timeout,
                       const std::function<bool()>& stop, const std::wstring& stopReason,
                       std::wstring& error);

}  // namespace fw
