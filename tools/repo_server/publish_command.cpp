#include "repo_server/publish_command.h"

#include <iostream>
#include <string>

#include "repo_server/publish.h"
#include "repo_server/signing_files.h"

namespace fw {
namespace {

constexpr const char* kUsage =
    "Usage: fetchwell-repo-server publish --root DIR [--base-path PATH] [--signing-key FILE]\n"
    "                                     [--expires-in DAYS]\n"
    "\n"
    "Writes the answers of filelistv2.php and filemd5.php for every folder and\n"
    "file of DIR as static files beside them (FOLDER/@filelist, FILE@md5) and a\n"
    "manifest (DIR/@manifest), so that any static web server can serve DIR as\n"
    "/ApplicationUpdate/ (see deploy/nginx/). Run it again after every change:\n"
    "only changed files are hashed again, and clients never see a listing that\n"
    "names a file whose MD5 answer is missing. Names the client would refuse,\n"
    "hidden names and symbolic links are reported and left out.\n"
    "\n"
    "Every publish also writes the release manifest DIR/@release.manifest: each\n"
    "file with its size, SHA-256 and MD5, each zip's entry table, a serial that\n"
    "grows with every publish, the creation time, the expiry and the repository\n"
    "it belongs to: its base path and its products (the top folders of DIR).\n"
    "Clients refuse a manifest that names another repository.\n"
    "\n"
    "  --base-path PATH    the URL path DIR's server serves it below, the path of\n"
    "                      the server URL clients are given: \"/\" (the default)\n"
    "                      for https://host/, \"/quarrix/\" for https://host/quarrix/\n"
    "  --signing-key FILE  sign the manifest (DIR/@release.manifest.minisig) with\n"
    "                      this minisign secret key; an encrypted key takes its\n"
    "                      passphrase from FETCHWELL_SIGNING_PASSPHRASE. Without\n"
    "                      it the manifest is unsigned and an old signature goes.\n"
    "  --expires-in DAYS   clients refuse the manifest after this (default 30)\n";

}  // namespace

int RunPublishCommand(int argc, char** argv) {
  std::string root, keyFile, basePath = "/";
  int expiresInDays = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (option == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (option == "--base-path" && i + 1 < argc) {
      basePath = argv[++i];
    } else if (option == "--signing-key" && i + 1 < argc) {
      keyFile = argv[++i];
    } else if (option == "--expires-in" && i + 1 < argc) {
      const std::string days = argv[++i];
      if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos ||
          (expiresInDays = std::stoi(days)) < 1) {
        std::cerr << "fetchwell-repo-server publish: --expires-in takes a number of days from 1 to 99999\n";
        return 2;
      }
    } else {
      std::cerr << "fetchwell-repo-server publish: unknown option or missing value: " << option << "\n"
                << kUsage;
      return 2;
    }
  }
  if (root.empty()) {
    std::cerr << "fetchwell-repo-server publish: --root is required\n" << kUsage;
    return 2;
  }

  std::string error;
  SecretKey key;
  if (!keyFile.empty() && !publish_detail::LoadSecretKey(keyFile, key, error)) {
    std::cerr << "fetchwell-repo-server publish: " << error << "\n";
    return 1;
  }
  PublishReport report;
  const bool published = PublishRepository({.root = root,
                                            .signingKey = keyFile.empty() ? nullptr : &key,
                                            .expiresInDays = expiresInDays,
                                            .basePath = basePath},
                                           report, error);
  for (const auto& line : report.leftOut) std::cerr << "left out " << line << "\n";
  for (const auto& line : report.notes) std::cerr << "note: " << line << "\n";
  if (!published) {
    std::cerr << "fetchwell-repo-server publish: " << error << "\n";
    return 1;
  }
  std::cout << "published " << root << ": " << report.folders << " folders, " << report.files << " files ("
            << report.hashed << " hashed), " << report.listingsWritten << " listings written, "
            << report.answersRemoved << " answers removed, " << report.leftOut.size()
            << " left out; release serial " << report.serial << " for base path " << basePath
            << (report.signedManifest ? ", signed by key " + KeyIdText(key.keyId) : ", unsigned") << "\n";
  return 0;
}

}  // namespace fw
