/*
 * Runs the publish command and provides what the policy commands share with it. ReadPublishOption
 * parses the common options into a PublishCommandLine. PublishFromCommandLine loads the signing
 * key, runs PublishRepository with an optional policy callback and prints the report.
 * RunPublishCommand uses both without a callback, so a plain publish carries the previous policy
 * over unchanged. Exit codes are 0 when published, 1 when the key cannot be loaded or the publish
 * fails, and 2 for usage errors.
 */
#include "repo_server/publish_command.h"

#include <iostream>
#include <string>

#include "repo_server/publish.h"
#include "repo_server/signing_files.h"

namespace fw {
namespace {

// Shown by --help and after each usage error of the publish command.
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
    "  --expires-in DAYS   clients refuse the manifest after this (default 30)\n"
    "\n"
    "What the rollout, pause and revoke commands set stays for every build that is\n"
    "still published; a revocation stays also when its build is gone.\n";

}  // namespace

OptionRead ReadPublishOption(int argc, char** argv, int& i, PublishCommandLine& line,
                             const std::string& command) {
  const std::string option = argv[i];
  // Every option read here takes a value, so an option that is the last argument is left as
  // NotMine. The caller then reports it as missing its value.
  if (i + 1 >= argc) return OptionRead::NotMine;
  if (option == "--root") {
    line.root = argv[++i];
  } else if (option == "--base-path") {
    line.basePath = argv[++i];
  } else if (option == "--signing-key") {
    line.keyFile = argv[++i];
  } else if (option == "--expires-in") {
    const std::string days = argv[++i];
    // One to five digits keep stoi from overflowing, and the assignment inside the condition
    // stores the value before the lower bound is checked. For example, "0" is refused and "99999"
    // is accepted.
    if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos ||
        (line.expiresInDays = std::stoi(days)) < 1) {
      std::cerr << "fetchwell-repo-server " << command
                << ": --expires-in takes a number of days from 1 to 99999\n";
      return OptionRead::Bad;
    }
  } else {
    return OptionRead::NotMine;
  }
  // Taken means i now points at the option's value, so the caller's loop moves past it.
  return OptionRead::Taken;
}

int PublishFromCommandLine(const PublishCommandLine& line, const std::string& command,
                           const decltype(PublishOptions::changePolicy)& changePolicy) {
  std::string error;
  // The key must live until PublishRepository returns, because the options hold only a pointer to
  // it.
  SecretKey key;
  if (!line.keyFile.empty() && !publish_detail::LoadSecretKey(line.keyFile, key, error)) {
    std::cerr << "fetchwell-repo-server " << command << ": " << error << "\n";
    return 1;
  }
  // An empty base path, as when PublishedBasePath found no release, falls back to "/"; the same
  // value is printed in the summary.
  const std::string basePath = line.basePath.empty() ? "/" : line.basePath;
  PublishReport report;
  // The clock is left empty, so the publish uses the system clock.
  const bool published = PublishRepository({.root = line.root,
                                            .signingKey = line.keyFile.empty() ? nullptr : &key,
                                            .expiresInDays = line.expiresInDays,
                                            .basePath = basePath,
                                            .changePolicy = changePolicy},
                                           report, error);
  // Left-out files and notes are printed even when the publish failed, since the report keeps what
  // was found before the failure.
  for (const auto& left : report.leftOut) std::cerr << "left out " << left << "\n";
  for (const auto& note : report.notes) std::cerr << "note: " << note << "\n";
  if (!published) {
    std::cerr << "fetchwell-repo-server " << command << ": " << error << "\n";
    return 1;
  }
  // The key ID is printed only when the manifest was actually signed.
  std::cout << "published " << line.root << ": " << report.folders << " folders, " << report.files
            << " files (" << report.hashed << " hashed), " << report.listingsWritten << " listings written, "
            << report.answersRemoved << " answers removed, " << report.leftOut.size()
            << " left out; release serial " << report.serial << " for base path " << basePath
            << (report.signedManifest ? ", signed by key " + KeyIdText(key.keyId) : ", unsigned") << "\n";
  return 0;
}

int RunPublishCommand(int argc, char** argv) {
  PublishCommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    const OptionRead read = ReadPublishOption(argc, argv, i, line, "publish");
    if (read == OptionRead::Bad) return 2;
    // Unlike the policy commands, any option that is not a publish option is a usage error here.
    if (read == OptionRead::NotMine) {
      std::cerr << "fetchwell-repo-server publish: unknown option or missing value: " << option << "\n"
                << kUsage;
      return 2;
    }
  }
  if (line.root.empty()) {
    std::cerr << "fetchwell-repo-server publish: --root is required\n" << kUsage;
    return 2;
  }
  // Without a callback the publish only carries over the rollouts and revocations of the last
  // release.
  return PublishFromCommandLine(line, "publish", nullptr);
}

}  // namespace fw
