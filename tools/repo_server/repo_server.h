#pragma once
// RepoServer: a real HTTPS update server for Fetchwell's repository, used by
// the fetchwell-repo-server tool and embedded in tests.
//
// It serves a folder as "/ApplicationUpdate/" of the repository tree:
//   GET /ApplicationUpdate/PATH                  the file, with range requests ("N-" and
//                                                "a-b"; several give multipart/byteranges)
//   GET /filelistv2.php?dir=/ApplicationUpdate/PATH   "FileList" and one name per line
//                                                (a missing folder lists empty)
//   GET /filemd5.php?FilePath=/ApplicationUpdate/PATH  the file's MD5 in hex
// Nothing outside the folder is ever served or listed ("..", symbolic links
// leading out): such requests get 403.
//
// Typical test use:
//   fwtest::TempDir tmp;
//   fw::RepoServer server(tmp / "root", tmp / "tls");
//   ASSERT_TRUE(server.Start());                  // port 0: a free port
//   fw::HttpClient client({{L"Test", fw::Utf8ToWide(server.BaseUrl())}});
//   client.SetTrustedCaFile(fw::Utf8ToWide(server.CaFile()));
//   server.AddFault({.match = "main/App", .times = 3, .status = 503});
//   ...
//   server.Stop();                                // also done by the destructor
//
// Fault hooks and the request log may be used from any thread while it runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fw {

// Certificate files of a TLS folder: ca.pem (the CA to trust), server.pem and
// server-key.pem (for 127.0.0.1 and localhost, signed by that CA).
struct TlsFiles {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

// Creates the CA and the server certificate in tlsDir unless all three files
// exist already (the folder is made if missing; keys are written 0600).
// False with error set when something cannot be created.
bool EnsureTlsFiles(const std::string& tlsDir, TlsFiles& files, std::string& error);

// One misbehaviour of the server. A rule applies to requests whose target
// (path and query, as sent) contains `match` (empty: every request), for the
// next `times` such requests (-1: for ever). The first applicable rule wins.
struct FaultRule {
  std::string match{};
  int times = 1;
  int delayMs = 0;                   // wait before answering
  int status = 0;                    // non-zero: answer this status with `body` instead of serving
  std::string body{};                //   (also how to send a malformed listing or MD5 body with 200)
  std::int64_t dropAfterBytes = -1;  // files: close the connection after this many body bytes
  bool ignoreRange = false;          // files: answer 200 with the whole file despite a range
  bool misanswerRanges =
      false;  // files: bounded or multiple ranges answered with Content-Ranges one byte off
  std::int64_t rangeStart = -1;   // files: answer 206 from this byte, whatever was asked
  int trickleBytesPerSecond = 0;  // non-zero: send the body this slowly (files, listings, MD5 sums)
  bool endlessBody = false;       // files: a body without a length that never ends
  std::int64_t extraBytes = 0;    // files: send this much more than the announced length
  int chunkDelayMs = 0;           // files: pause before each chunk of the body (a slow link)
  // Files, as fronts that take ranges their own way do: non-zero, the rule
  // holds only for requests for more ranges than this (the next rule that
  // holds serves the others), answered as overRanges says.
  int mostRanges = 0;
  enum class OverRanges {
    AsFaulted,  // multipart, with the rule's other faults (a cut, shifted ranges)
    Refuse,     // 416
    FirstOnly,  // a single-part 206 of the first range
    Whole,      // 200 with the whole file
  } overRanges = OverRanges::AsFaulted;
};

// One request as the server saw it.
struct RequestRecord {
  std::string target;  // path and query, decoded
  std::string range;   // the Range header, empty when none
};

class RepoServer {
 public:
  // Serves rootDir with the certificate and key of EnsureTlsFiles(tlsDir).
  RepoServer(std::string rootDir, std::string tlsDir);
  // Serves rootDir with the given certificate chain and key files.
  RepoServer(std::string rootDir, const TlsFiles& files);
  ~RepoServer();
  RepoServer(const RepoServer&) = delete;
  RepoServer& operator=(const RepoServer&) = delete;

  // Binds host:port (port 0 picks a free port) and serves on a thread of its
  // own. False with error set when the TLS files or the socket fail.
  bool Start(const std::string& host = "127.0.0.1", int port = 0, std::string* error = nullptr);
  // Stops serving and waits for the thread; safe to call twice.
  void Stop();

  int Port() const;
  // "https://HOST:PORT/", the base URL a client is given.
  std::string BaseUrl() const;
  // The CA file a client must trust (empty when constructed with TlsFiles without one).
  std::string CaFile() const;

  void AddFault(const FaultRule& rule);
  void ClearFaults();
  std::vector<RequestRecord> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
