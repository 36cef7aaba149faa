// fetchwell-repo-server: serves a folder as Fetchwell's update repository over HTTPS.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "repo_server/key_commands.h"
#include "repo_server/policy_command.h"
#include "repo_server/publish_command.h"
#include "repo_server/repo_server.h"

namespace {

constexpr const char* kUsage =
    "Usage: fetchwell-repo-server --root DIR [--bind HOST] [--port N]\n"
    "                             (--cert FILE --key FILE | --tls-dir DIR)\n"
    "                             [--chunk-delay-ms MS] [--package-delay-ms MS]\n"
    "       fetchwell-repo-server publish --root DIR [--signing-key FILE]   (see publish --help)\n"
    "       fetchwell-repo-server keygen --public-key FILE --secret-key FILE   (see keygen --help)\n"
    "       fetchwell-repo-server endorse-key --signing-key OLD --public-key NEW --root DIR\n"
    "       fetchwell-repo-server rollout --root DIR --build PATH --share PERCENT   (see rollout --help)\n"
    "       fetchwell-repo-server pause --root DIR --build PATH\n"
    "       fetchwell-repo-server revoke --root DIR --build PATH --reason TEXT\n"
    "\n"
    "Serves DIR as /ApplicationUpdate/ of a Fetchwell update repository over HTTPS:\n"
    "the files (with range requests), filelistv2.php?dir= and filemd5.php?FilePath=.\n"
    "MD5 sums are computed once per file version, in the background from the start.\n"
    "\n"
    "  --root DIR     folder served as /ApplicationUpdate/\n"
    "  --bind HOST    address to listen on (default 127.0.0.1)\n"
    "  --port N       port to listen on; 0 picks a free one (default 0)\n"
    "  --cert FILE    server certificate chain (PEM)\n"
    "  --key FILE     its private key (PEM)\n"
    "  --tls-dir DIR  create once and use a local CA (DIR/ca.pem, which clients\n"
    "                 trust through SSL_CERT_FILE) and a certificate for\n"
    "                 127.0.0.1 and localhost\n"
    "  --chunk-delay-ms MS\n"
    "                 pause before each 256 KiB of a file's body: a slow link,\n"
    "                 so that a test can act while a download runs\n"
    "  --package-delay-ms MS\n"
    "                 pause before answering any request for a package (.zip):\n"
    "                 a server slow to answer, so that a test sees the wait\n"
    "  --help         show this text\n"
    "\n"
    "Prints \"listening on https://HOST:PORT/\" when ready; stops on SIGINT or SIGTERM.\n";

// Every failure of the server's own arguments or start exits with 2.
int Fail(const std::string& message) {
  std::cerr << "fetchwell-repo-server: " << message << "\n";
  return 2;
}

// A whole decimal number from 0 to most.
bool ParseNumber(const std::string& text, int most, int& number) {
  // std::stoi throws when there are no digits or the value is beyond int. The used count rejects
  // trailing text, so "80x" fails, as do "-1" and, for a port, "70000".
  try {
    std::size_t used = 0;
    number = std::stoi(text, &used);
    return used == text.size() && number >= 0 && number <= most;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each subcommand gets argv shifted by one, so its own name becomes its argv[0].
  if (argc >= 2 && std::string(argv[1]) == "publish") return fw::RunPublishCommand(argc - 1, argv + 1);
  if (argc >= 2 && (std::string(argv[1]) == "rollout" || std::string(argv[1]) == "pause" ||
                    std::string(argv[1]) == "revoke"))
    return fw::RunPolicyCommand(argc - 1, argv + 1);
  if (argc >= 2 && std::string(argv[1]) == "keygen") return fw::RunKeygenCommand(argc - 1, argv + 1);
  if (argc >= 2 && std::string(argv[1]) == "endorse-key") return fw::RunEndorseKeyCommand(argc - 1, argv + 1);
  // Defaults are the loopback address, port 0 and no delays.
  std::string root, bind = "127.0.0.1", cert, key, tlsDir;
  int port = 0;
  int chunkDelayMs = 0;
  int packageDelayMs = 0;
  // Every option but --help takes the next word as its value, so --help given as a value is taken
  // as that value.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // A trailing option without a value fails and prints the usage.
    if (i + 1 >= argc) return Fail("missing value for " + option + "\n" + kUsage);
    const std::string value = argv[++i];
    if (option == "--root") {
      root = value;
    } else if (option == "--bind") {
      bind = value;
    } else if (option == "--cert") {
      cert = value;
    } else if (option == "--key") {
      key = value;
    } else if (option == "--tls-dir") {
      tlsDir = value;
    } else if (option == "--port") {
      if (!ParseNumber(value, 65535, port)) return Fail("invalid port: " + value);
    } else if (option == "--chunk-delay-ms") {
      if (!ParseNumber(value, 600000, chunkDelayMs)) return Fail("invalid delay: " + value);
    } else if (option == "--package-delay-ms") {
      if (!ParseNumber(value, 600000, packageDelayMs)) return Fail("invalid delay: " + value);
    } else {
      return Fail("unknown option " + option + "\n" + kUsage);
    }
  }
  if (root.empty()) return Fail("--root is required\n" + std::string(kUsage));
  // Exactly one TLS source is allowed: tls-dir alone, or cert with key. Cert alone fails the first
  // test (true == true), tls-dir with cert fails the second, and nothing at all fails the first.
  if (tlsDir.empty() == (cert.empty() || key.empty()) ||
      (!tlsDir.empty() && (!cert.empty() || !key.empty()))) {
    return Fail("give either --cert and --key, or --tls-dir\n" + std::string(kUsage));
  }

  if (!std::filesystem::is_directory(root)) return Fail("not a folder: " + root);

  // The signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The signals are blocked before the server exists, so a SIGINT or SIGTERM stays pending for
  // sigwait instead of taking its default action.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Uses the explicit certificate and key, or else the --tls-dir folder's CA and certificate, as
  // checked above.
  std::unique_ptr<fw::RepoServer> server =
      tlsDir.empty() ? std::make_unique<fw::RepoServer>(root, fw::TlsFiles{"", cert, key})
                     : std::make_unique<fw::RepoServer>(root, tlsDir);
  // The first rule that matches a request applies: the packages' one carries both delays.
  if (packageDelayMs > 0) {
    // For example, --package-delay-ms 500 --chunk-delay-ms 20 makes .zip requests wait 500 ms and
    // then 20 ms per chunk, and all other requests only 20 ms per chunk. With no chunk delay, only
    // the .zip rule exists.
    server->AddFault({.match = ".zip", .times = -1, .delayMs = packageDelayMs, .chunkDelayMs = chunkDelayMs});
  }
  if (chunkDelayMs > 0) server->AddFault({.match = "", .times = -1, .chunkDelayMs = chunkDelayMs});
  std::string error;
  // With --port 0, the port chosen here shows only in BaseUrl, so callers learn it from the
  // printed line.
  if (!server->Start(bind, port, &error)) return Fail(error);
  std::printf("listening on %s\n", server->BaseUrl().c_str());
  // Flushed at once because stdout to a pipe is fully buffered, and a test waiting for this line
  // would otherwise block.
  std::fflush(stdout);

  int received = 0;
  // Blocks this thread until SIGINT or SIGTERM arrives; the server is then stopped and the exit
  // status is 0 either way.
  sigwait(&stopSignals, &received);
  server->Stop();
  return 0;
}
