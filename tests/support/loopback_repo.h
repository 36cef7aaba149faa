#pragma once
// The one test repository: a real HTTPS repository server on loopback that
// serves <tmp>/repo with a CA of its own, and clients that trust that CA.
// Test fixtures derive from it (or hold one) and add what their suite needs.

#include <memory>
#include <string>

#include "net/http_client.h"
#include "repo_server/repo_server.h"
#include "support/temp_dir.h"

namespace fwtest {

class LoopbackRepo {
 public:
  // Starts the server; fails the test (fatally) when it cannot listen.
  void StartServer();

  std::wstring Url() const;  // "https://127.0.0.1:PORT/"
  std::string Host() const;  // "127.0.0.1:PORT", as in per-server error lines
  std::string RepoRoot() const { return tmp / "repo"; }
  // A client of this server alone that trusts its CA; retry pauses are skipped.
  std::unique_ptr<fw::HttpClient> MakeClient() const;
  // Writes a file below the served folder.
  void Publish(const std::string& relative, const std::string& content) const;

  TempDir tmp;
  fw::RepoServer server{tmp / "repo", tmp / "tls"};
};

}  // namespace fwtest
