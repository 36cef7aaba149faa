#include "repo_server/publish_command.h"

#include <iostream>
#include <string>

#include "repo_server/publish.h"

namespace fw {
namespace {

constexpr const char* kUsage =
    "Usage: fetchwell-repo-server publish --root DIR\n"
    "\n"
    "Writes the answers of filelistv2.php and filemd5.php for every folder and\n"
    "file of DIR as static files beside them (FOLDER/@filelist, FILE@md5) and a\n"
    "manifest (DIR/@manifest), so that any static web server can serve DIR as\n"
    "/ApplicationUpdate/ (see deploy/nginx/). Run it again after every change:\n"
    "only changed files are hashed again, and clients never see a listing that\n"
    "names a file whose MD5 answer is missing. Names the client would refuse,\n"
    "hidden names and symbolic links are reported and left out.\n";

}  // namespace

int RunPublishCommand(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (option == "--root" && i + 1 < argc) {
      root = argv[++i];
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

  PublishReport report;
  std::string error;
  const bool published = PublishRepository({.root = root}, report, error);
  for (const auto& line : report.leftOut) std::cerr << "left out " << line << "\n";
  if (!published) {
    std::cerr << "fetchwell-repo-server publish: " << error << "\n";
    return 1;
  }
  std::cout << "published " << root << ": " << report.folders << " folders, " << report.files << " files ("
            << report.hashed << " hashed), " << report.listingsWritten << " listings written, "
            << report.answersRemoved << " answers removed, " << report.leftOut.size() << " left out\n";
  return 0;
}

}  // namespace fw
