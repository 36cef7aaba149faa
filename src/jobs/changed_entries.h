#pragma once
// Planning and assembling an update that moves only what changed. The
// release manifest says where each entry of a new package lies and what its
// content's SHA-256 is; with the installed files (and, when the download
// cache still holds it, the previous package) that tells which entries must
// be written into the folder and which bytes must come over the network.
// Two things are assembled from the bytes: the new package itself, byte for
// byte, when the previous one is at hand (checked whole against its SHA-256
// and MD5 afterwards), and a small zip of only the entries to write, which
// the normal extraction, apply journal and rollback then handle as they
// handle any package.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "common/file_hash.h"
#include "common/locked_file.h"
#include "jobs/installed_files.h"
#include "net/byte_ranges.h"
#include "signing/release_manifest.h"

namespace fw {

// What the extraction would make of an entry (from the central directory).
struct EntryFacts {
  std::wstring name;  // converted, "/" between folders
  bool isDirectory = false;
  bool isSymlink = false;
  std::optional<unsigned> unixMode;
  std::int64_t modifiedTime = 0;
};

// The previous package in the download cache, as the manifest describes it.
struct CachedPackage {
  std::wstring path;
  const ManifestFile* file = nullptr;  // with its zip table
};

// A stretch of the new package: one entry's local header and data, or the
// bytes before the first entry, or the central directory with the end records.
struct PlannedSpan {
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  std::size_t entry = kNoEntry;  // index in central-directory order
  std::uint64_t offset = 0;      // in the new package
  std::uint64_t length = 0;
  bool install = false;             // its entry is to be written into the folder
  bool fromOld = false;             // its bytes are made from the cached package
  std::string header;               // fromOld: the local header to write
  std::uint64_t oldRestOffset = 0;  // fromOld: data and trailer in the old package
};

struct ChangePlan {
  std::vector<PlannedSpan> spans;        // by offset; the central directory last
  std::vector<std::size_t> spanOfEntry;  // index into spans, by entry
  std::size_t files = 0;                 // file entries of the package
  std::size_t changedFiles = 0;          // of them, those to be written into the folder
  bool rebuild = false;                  // the whole package is made, with the cached one
  std::vector<ByteRange> ranges;         // what to fetch, merged
  std::uint64_t fetchBytes = 0;          // their total
};

// The plan for one package, or false with the reason when the manifest and
// the central directory disagree (or the archive is beyond what can be put
// together here). hashed is brought up to date for every installed file
// looked at. With old, entries are taken from it where their content is the same.
bool PlanChanges(const ManifestFile& file, const std::vector<CentralRecord>& records,
                 const std::vector<EntryFacts>& facts, const std::wstring& folder, HashedFiles& hashed,
                 const CachedPackage* old, std::uint64_t mergeGapBytes, std::size_t maxRanges,
                 ChangePlan& plan, std::string& error);

// Writes a file from bytes that arrive in file order, made up where the plan
// says from the cached package, hashing as it goes. The new package when
// rebuilding; otherwise the zip of the entries to install.
class PlannedFileWriter {
 public:
  enum class Kind { WholePackage, EntriesToInstall };
  PlannedFileWriter(const ChangePlan& plan, Kind kind, const std::vector<CentralRecord>& records,
                    std::string centralAndEnd, std::wstring oldPath);
  bool Open(const std::wstring& path, std::string& error);
  // Bytes of the new package at offset (fetched, or read from the rebuilt package).
  bool Feed(std::uint64_t offset, const char* data, std::size_t size, std::string& error);
  // Writes what is left; false with the reason.
  bool Finish(std::string& error);
  std::wstring Sha256() { return sha256_.FinishHex(); }
  std::wstring Md5() { return md5_.FinishHex(); }

 private:
  bool Wanted(const PlannedSpan& span) const;
  bool Write(const char* data, std::size_t size, std::string& error);
  // Writes the wanted spans before `offset` that are made from the old package.
  bool FillUpTo(std::uint64_t offset, std::string& error);

  const ChangePlan& plan_;
  Kind kind_;
  const std::vector<CentralRecord>& records_;
  std::string centralAndEnd_;
  std::wstring oldPath_;
  LockedWriteFile out_;
  std::uint64_t written_ = 0;
  std::size_t span_ = 0;                   // the span the next new-package byte belongs to
  std::uint64_t cursor_ = 0;               // the next new-package byte expected
  std::vector<std::uint64_t> newOffsets_;  // entries to install: their offset in the written file
  StreamingDigest sha256_{L"SHA256", 32};
  StreamingDigest md5_{L"MD5", 16};
};

// "Application: 101 of 3,182 files changed, 12.1 MB to download instead of 457 MB"
std::wstring ChangedEntriesText(const std::wstring& label, const ChangePlan& plan,
                                std::uint64_t packageBytes);

}  // namespace fw
