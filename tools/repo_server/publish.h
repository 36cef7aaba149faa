#pragma once
// Publishing a repository folder as static files, so that any web server,
// CDN or object store can answer Fetchwell's two endpoints with no code:
//   DIR/FOLDER/@filelist   the answer to filelistv2.php?dir=/ApplicationUpdate/FOLDER
//                          (DIR/@filelist for the root)
//   DIR/FILE@md5           the answer to filemd5.php?FilePath=/ApplicationUpdate/FILE
//   DIR/@manifest          what was published: every folder, every file with size and MD5
//   DIR/@release.manifest  the release manifest clients read (signing/release_manifest.h):
//                          every file with size, SHA-256 and MD5, each zip's entry table,
//                          a serial that grows with every publish, creation time and expiry,
//                          and the repository it belongs to (base path and products)
//   DIR/@release.manifest.minisig   its minisign signature, with a signing key
// The bodies are exactly what fetchwell-repo-server answers. Names with "@"
// never reach a listing (the client refuses them), so these files cannot
// collide with anything published.
//
// Incremental: a file is hashed again only when its version (size, times,
// inode) differs from the manifest's. Atomic for readers: every answer is
// written under a temporary name and renamed; MD5 answers are in place before
// any listing names their file, and a folder's listing before its parent's
// names the folder; answers of files that are gone are removed only after no
// listing names them. Names the client would refuse, hidden names, symbolic
// links and anything that is neither file nor folder are reported and left
// out. One publish runs at a time per folder (a lock file, @publish.lock).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "repo_server/file_md5.h"
#include "signing/minisign.h"
#include "signing/release_manifest.h"

namespace fw {

struct PublishOptions {
  std::string root;      // the folder served as /ApplicationUpdate/
  WallClock clock = {};  // for tests; the system clock when empty
  // Signs the release manifest; without one the manifest goes unsigned and
  // a signature left by an earlier publish is removed (it would not match).
  const SecretKey* signingKey = nullptr;
  int expiresInDays = 30;  // the manifest's expiry, from now
  // The URL path the folder's server serves it below (the path of the base
  // URL clients are given; "/" for https://host/). Named in the release
  // manifest, so that a client refuses it from any other repository.
  std::string basePath = "/";
  // Changes the rollouts and revocations of the release being written, after
  // those of the last publish were carried over for the files still
  // published (a revocation stays even when its build is gone). False with a
  // reason stops the publish before the release manifest is written.
  std::function<bool(ReleaseManifest& release, std::int64_t nowUnix, std::string& error)> changePolicy = {};
};

struct PublishReport {
  std::size_t folders = 0;           // folders with a listing
  std::size_t files = 0;             // files with an MD5 answer
  std::size_t hashed = 0;            // files hashed by this run (the rest were unchanged)
  std::size_t listingsWritten = 0;   // listings that changed
  std::size_t answersRemoved = 0;    // MD5 answers of files no longer published
  std::vector<std::string> leftOut;  // "PATH: reason", PATH relative to the root
  std::vector<std::string> notes;    // "PATH: reason": published, but a zip without its entry table,
                                     // or a replacement of a revoked build that is gone
  std::uint64_t serial = 0;          // of the release manifest written
  bool signedManifest = false;
};

// Publishes options.root. False with a user-worded error when the folder
// cannot be published (missing, locked by another publish, an answer that
// cannot be written); what was written before the failure is consistent.
bool PublishRepository(const PublishOptions& options, PublishReport& report, std::string& error);

// True for a name the client accepts in a listing and a publish keeps:
// ASCII letters, digits, ".", "_" and "-", no "..", not hidden (leading ".").
bool IsPublishableName(std::string_view name);

// The base path of the release manifest published in root; empty when none can be read.
std::string PublishedBasePath(const std::string& root);

}  // namespace fw
