#pragma once
// The release manifest: what a publish put on the server, signed as a whole
// (@release.manifest with @release.manifest.minisig beside it, at the root of
// /ApplicationUpdate/). A client that trusts a key uses nothing the manifest
// does not name, and only with the size and SHA-256 it gives.
//
// Text, UTF-8, one record per line, fields separated by tabs:
//   fetchwell-release-manifest 1
//   serial   N                 grows with every publish
//   created  UNIX_SECONDS
//   expires  UNIX_SECONDS
//   repository  BASE_PATH PRODUCT...   the repository it belongs to: the URL path its
//                                      server serves it below ("/" or "/quarrix/", the
//                                      base URL's path, before ApplicationUpdate/) and its
//                                      products, the top folders of /ApplicationUpdate/
//                                      (sorted; every file in a folder lies in one of them)
//   file     PATH SIZE SHA256 MD5          every published file (PATH below /ApplicationUpdate/)
//   zip      CD_OFFSET CD_SIZE ENTRIES     after a zip's file line: its central directory
//   entry    NAME METHOD CRC32 COMPRESSED SIZE OFFSET SHA256
//                                          each zip entry in central-directory order: its
//                                          compression method, CRC-32 (8 hex digits), sizes,
//                                          the offset of its local header and the SHA-256 of
//                                          its uncompressed content (empty for folders)
//   rollout  PATH SHARE [UNIX_SECONDS=SHARE...]
//                                          a listed file offered to SHARE % of machines (0-100),
//                                          then to each step's share from its time on (times
//                                          rising); the steps count up to `created`, never the
//                                          client's clock, so every client reads one share
//   revoked  PATH REPLACEMENT REASON       a build that must not be offered or installed; the
//                                          path need not be listed (a build taken off the server
//                                          stays revoked for the machines that hold it);
//                                          REPLACEMENT is a listed file or empty; REASON is
//                                          escaped as entry names are
// An entry's local header and data lie from its OFFSET to the next entry's
// OFFSET in the file (the last one's to CD_OFFSET), so a client can fetch or
// reuse single entries by range. NAME is the entry's name with "%", control
// characters and DEL written as %XX. Unknown record types are refused, so a
// manifest means exactly what this reader understands. A manifest without
// the repository record was written by an older publish: it reads with
// `bound` false, and the client decides what it may still be used for.
// Without rollout and revoked records every build is offered to every
// machine and none is revoked. A path has at most one rollout or revoked
// record, never both.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct ManifestEntry {
  std::string name;  // as stored in the zip (bytes)
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeaderOffset = 0;
  std::string sha256;  // lower-case hex; empty for a folder entry
};

struct ManifestZip {
  std::uint64_t centralDirectoryOffset = 0;
  std::uint64_t centralDirectorySize = 0;
  std::vector<ManifestEntry> entries;
};

struct ManifestFile {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string md5;     // lower-case hex
  std::optional<ManifestZip> zip;
};

inline constexpr unsigned kFullShare = 100;

struct RolloutStep {
  std::int64_t fromUnix = 0;
  unsigned sharePercent = 0;
};

struct ManifestRollout {
  unsigned sharePercent = kFullShare;
  std::vector<RolloutStep> steps;  // times strictly rising
};

struct ManifestRevocation {
  std::string reason;       // UTF-8, never empty
  std::string replacement;  // a listed path; empty: none named
};

// The share a rollout has reached at the time given (the manifest's creation).
unsigned RolloutShareAt(const ManifestRollout& rollout, std::int64_t unixSeconds);

struct ReleaseManifest {
  std::uint64_t serial = 0;
  std::int64_t createdUnix = 0;
  std::int64_t expiresUnix = 0;
  bool bound = false;                                     // names its repository (basePath, products)
  std::string basePath;                                   // "/" or "/a/b/": begins and ends with "/"
  std::vector<std::string> products;                      // sorted, each named once
  std::map<std::string, ManifestFile> files;              // by path below /ApplicationUpdate/
  std::map<std::string, ManifestRollout> rollouts;        // by listed path; a path missing: 100 %
  std::map<std::string, ManifestRevocation> revocations;  // by path
};

inline constexpr std::string_view kReleaseManifestName = "@release.manifest";
inline constexpr std::string_view kSignatureSuffix = ".minisig";
// A key statement: the public key file of a key that a trusted key vouches
// for, "@key-KEYID.pub" (KEYID as KeyIdText) beside its signature.
inline constexpr std::string_view kKeyStatementPrefix = "@key-";
inline constexpr std::string_view kKeyStatementSuffix = ".pub";
// The trusted comment of a key statement's signature begins with this, so
// that no other signed file can pass for one.
inline constexpr std::string_view kKeyStatementComment = "fetchwell trusted key ";

// Writes the repository record when manifest.bound is set.
std::string FormatReleaseManifest(const ReleaseManifest& manifest);
// False with the line number and reason for anything that is not a manifest
// as FormatReleaseManifest writes it.
bool ParseReleaseManifest(std::string_view text, ReleaseManifest& manifest, std::string& error);

// Whether the text is a base path as the repository record holds it: "/",
// or "/" + names of letters, digits, ".", "_" and "-" each followed by "/"
// (none hidden, none with "..").
bool IsRepositoryBasePath(std::string_view path);
// The path of a base URL ("https://host:1/a/" gives "/a/"); empty when it has none.
std::string BasePathOfUrl(std::string_view baseUrl);
// The top folder a manifest path lies in ("Quarrix" of "Quarrix/app/x.zip").
std::string_view TopFolderOf(std::string_view path);

// "2026-12-17T07:47:21Z"
std::string UtcTimeText(std::int64_t unixSeconds);

// The trusted comment the publisher signs a manifest with (for people reading `minisign -V`).
std::string ReleaseManifestComment(const ReleaseManifest& manifest);

}  // namespace fw
