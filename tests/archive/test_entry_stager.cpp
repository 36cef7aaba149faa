// Entries written beside their targets from their bytes as they arrive must
// be exactly what extraction writes (content, mode, time), and be put in
// place by it with a rename alone; anything that does not check out leaves
// no file behind.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/entry_stager.h"
#include "archive/zip_reader.h"
#include "archive/zip_records.h"
#include "common/file_hash.h"
#include "common/temp_name.h"
#include "common/text.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;

// One entry as the download sees it: `bytes` runs from its local header to the next local header,
// or for the last entry to the central directory, so a data descriptor after the data is included.
// `facts` is what the stager checks those bytes against.
struct Span {
  std::string bytes;  // local header, data and what follows up to the next entry
  fw::StagedEntryFacts facts;
  bool isDirectory = false;
};

// Reads a little-endian unsigned number `width` bytes wide at `at`, folding from the highest byte
// down. For example, bytes 0x34 0x12 with width 2 give 0x12, then 0x1234. A width above 4 would
// shift bits out of the 32-bit result.
std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Hex SHA-256 of `data` as UTF-8, the form carried in `facts.sha256`.
std::string Sha256(const std::string& data) {
  fw::StreamingDigest digest(L"SHA256", 32);
  digest.Update(data.data(), data.size());
  return fw::WideToUtf8(digest.FinishHex());
}

// Each entry's span and facts, as the download has them from the central
// directory and the manifest.
std::vector<Span> SpansOf(const std::string& zipPath, const std::map<std::string, std::string>& contents) {
  const std::string zip = fwtest::ReadFile(zipPath);
  const std::size_t end = zip.size() - 22;  // no comment
  // The end of central directory record is 22 bytes when the zip has no comment. It holds the
  // total entry count at +10 (2 bytes), the directory's size at +12 and its offset at +16 (4 bytes
  // each), as the ZIP format lays them out.
  const std::uint32_t count = Le(zip, end + 10, 2);
  const std::uint32_t centralSize = Le(zip, end + 12, 4);
  const std::uint32_t centralOffset = Le(zip, end + 16, 4);
  std::vector<fw::CentralRecord> records;
  std::string error;
  EXPECT_TRUE(fw::SplitCentralDirectory(std::string_view(zip).substr(centralOffset, centralSize), count,
                                        records, error))
      << error;
  // The reader supplies the name, folder flag, time and mode. records[i] is paired with the
  // reader's entry i, so both must list entries in the same order.
  fw::ZipReader reader;
  std::wstring openError;
  EXPECT_TRUE(fw::OpenZipReader(fw::Utf8ToWide(zipPath), reader, openError));
  // Every local header offset plus the central directory offset, sorted, so that upper_bound finds
  // the start after each entry. With headers at 0, 120 and 300 and the directory at 450, the entry
  // at 120 spans 180 bytes and the one at 300 runs to 450.
  std::vector<std::uint64_t> starts;
  for (const auto& record : records) starts.push_back(record.localHeaderOffset);
  starts.push_back(centralOffset);
  std::sort(starts.begin(), starts.end());
  std::vector<Span> spans;
  for (std::size_t i = 0; i < records.size(); ++i) {
    fw::ZipEntryInfo info;
    EXPECT_TRUE(fw::StatZipEntry(reader, i, info));
    const auto& r = records[i];
    const std::uint64_t next = *std::upper_bound(starts.begin(), starts.end(), r.localHeaderOffset);
    Span span;
    span.bytes = zip.substr(r.localHeaderOffset, next - r.localHeaderOffset);
    span.isDirectory = info.isDirectory;
    // Method, sizes and CRC come from the central record. Names absent from `contents` get the
    // digest of no bytes.
    span.facts = {fw::ZipEntryName(info),
                  r.method,
                  r.compressedSize,
                  r.size,
                  r.crc32,
                  info.modifiedTime,
                  info.unixMode,
                  Sha256(contents.count(r.name) ? contents.at(r.name) : "")};
    spans.push_back(span);
  }
  reader.Close();
  return spans;
}

// Stages the span, fed in pieces of `piece` bytes; the temporary name, or
// empty when the stager refused it.
std::string Stage(const std::string& folder, const Span& span, std::size_t piece) {
  // Begin, every Feed and End must all succeed; any false return stops at once and yields an empty
  // name. With piece 4093, a 10000-byte span goes in as 4093, 4093 and 1814 bytes.
  fw::EntryStager stager(fw::Utf8ToWide(folder));
  const std::string name = fw::MakeTemporaryNameUtf8();
  std::wstring error;
  if (!stager.Begin(span.facts, name, error)) return {};
  for (std::size_t at = 0; at < span.bytes.size(); at += piece) {
    if (!stager.Feed(span.bytes.data() + at, std::min(piece, span.bytes.size() - at), error)) return {};
  }
  return stager.End(error) ? name : std::string();
}

// Last write times of regular files, keyed by path relative to `root`, so two trees compare file
// by file. The clock counts are only compared with each other, never read as dates.
std::map<std::string, long long> Times(const std::string& root) {
  std::map<std::string, long long> times;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file())
      times[fs::relative(item.path(), root).generic_string()] =
          item.last_write_time().time_since_epoch().count();
  }
  return times;
}

// Extracts once as the reference. Then, for each piece size, it stages every file entry into a
// fresh tree, hard-links each staged file from outside that tree and extracts again with the
// staged names. The result must be the same tree with the same times, and each final file must
// still be the linked one.
TEST(EntryStager, StagedEntriesArePutInPlaceAsExtractionWritesThem) {
  fwtest::TempDir dir;
  const std::string program = std::string("\x7f") + "ELF" + std::string(5000, '\2');
  const std::string big = [] {
    std::string bytes;
    for (std::size_t i = 0; i < 700000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 5));
    return bytes;
  }();
  const std::map<std::string, std::string> contents = {
      {"readme.txt", "read me\n"}, {"bin/run.sh", "#!/bin/sh\nexit 0\n"}, {"bin/tool", program},
      {"data/big.bin", big},       {"data/stored.txt", "kept as it is"},  {"empty.txt", ""},
  };
  fwtest::RawZipEntry dosScript = fwtest::ZipDeflated("bin/run.sh", contents.at("bin/run.sh"));
  dosScript.madeByOs = 0;  // no mode stored: extraction decides it from the content
  fwtest::RawZipEntry dosProgram = fwtest::ZipFile("bin/tool", program);
  dosProgram.madeByOs = 0;
  const std::string zip = dir / "package.zip";
  fwtest::WriteZip(
      zip, {fwtest::ZipDeflated("readme.txt", contents.at("readme.txt"), 0600), fwtest::ZipFolder("bin/"),
            dosScript, dosProgram, fwtest::ZipFolder("data/"), fwtest::ZipDeflated("data/big.bin", big, 0755),
            fwtest::ZipFile("data/stored.txt", contents.at("data/stored.txt")),
            fwtest::ZipDeflated("empty.txt", "")});
  const std::string extracted = dir / "extracted";
  std::wstring error;
  ASSERT_TRUE(fw::ExtractZip(fw::Utf8ToWide(zip), fw::Utf8ToWide(extracted), error)) << fw::WideToUtf8(error);
  const std::vector<Span> spans = SpansOf(zip, contents);

  // 1 MiB is larger than every span here, so each span goes in one Feed. 4093 cuts headers and
  // data at uneven points, and 1 feeds byte by byte.
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{1}}) {
    SCOPED_TRACE(piece);
    const std::string staged = dir / ("staged" + std::to_string(piece));
    // The stager makes no folders (see the no-folder case in the second test), so the entries'
    // folders must exist first.
    fs::create_directories(staged + "/bin");
    fs::create_directories(staged + "/data");
    std::unordered_map<std::wstring, std::string> names;
    std::map<std::string, std::string> links;  // a second name of each staged file
    for (const Span& span : spans) {
      if (span.isDirectory) continue;
      const std::string name = Stage(staged, span, piece);
      ASSERT_FALSE(name.empty()) << fw::WideToUtf8(span.facts.name);
      const std::string entry = fw::WideToUtf8(span.facts.name);
      // The staged file sits in the entry's own folder under the temporary name: bin/tool is
      // staged at <staged>/bin/<name>, and readme.txt directly in <staged>.
      const std::string at = fs::path(staged + "/" + entry).parent_path().string() + "/" + name;
      // The right side is evaluated before links[entry] inserts, so the first link is
      // link-0-<piece>. Links live in `dir`, outside the snapshotted tree.
      links[entry] = dir / ("link-" + std::to_string(links.size()) + "-" + std::to_string(piece));
      fs::create_hard_link(at, links[entry]);
      names[span.facts.name] = name;
    }
    fw::ExtractOptions options;
    // With `staged` set, extraction takes each listed entry from its staged file under that
    // temporary name.
    options.staged = &names;
    ASSERT_TRUE(fw::ExtractZip(fw::Utf8ToWide(zip), fw::Utf8ToWide(staged), error, {}, nullptr, options))
        << fw::WideToUtf8(error);
    EXPECT_EQ(fwtest::SnapshotTree(staged), fwtest::SnapshotTree(extracted));
    EXPECT_EQ(Times(staged), Times(extracted));
    // Put in place, not written again.
    for (const auto& [entry, link] : links) EXPECT_TRUE(fs::equivalent(staged + "/" + entry, link)) << entry;
  }
}

// Each broken span, fed 7 bytes at a time, must make Stage fail and leave the target as it was.
// Each case is checked right after it runs, so a leftover shows up under that case's trace.
TEST(EntryStager, WhatDoesNotCheckOutLeavesNoFile) {
  fwtest::TempDir dir;
  const std::string content = "the content of the entry, long enough to be deflated well enough";
  fwtest::RawZipEntry badCrc = fwtest::ZipDeflated("sub/bad-crc.txt", content);
  badCrc.storedCrc = 12345;
  fwtest::RawZipEntry longer = fwtest::ZipFile("sub/longer.txt", content);
  // A stored entry declaring one byte less than its data holds, so the data runs past the declared
  // size.
  longer.declaredSize = content.size() - 1;
  const std::string zip = dir / "package.zip";
  fwtest::WriteZip(zip, {fwtest::ZipDeflated("sub/good.txt", content), badCrc, longer});
  const std::vector<Span> spans =
      SpansOf(zip, {{"sub/good.txt", content}, {"sub/bad-crc.txt", content}, {"sub/longer.txt", content}});
  ASSERT_EQ(spans.size(), 3u);
  const std::string folder = dir / "target";
  fs::create_directories(folder + "/sub");

  Span wrongSha = spans[0];
  wrongSha.facts.sha256 = Sha256("something else");
  Span cutShort = spans[0];
  cutShort.bytes.resize(cutShort.bytes.size() - 5);
  Span noFolder = spans[0];
  noFolder.facts.name = L"missing/good.txt";
  Span notAHeader = spans[0];
  notAHeader.bytes[0] = 'X';
  struct Case {
    const char* what;
    const Span& span;
  };
  for (const Case& c :
       {Case{"wrong SHA-256", wrongSha}, Case{"wrong CRC", spans[1]}, Case{"longer than declared", spans[2]},
        Case{"cut short", cutShort}, Case{"no folder", noFolder}, Case{"no local header", notAHeader}}) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Stage(folder, c.span, 7).empty());
    EXPECT_EQ(fwtest::SnapshotTree(folder).size(), 1u);  // "sub" alone: no file, no folder made
  }
  // Shows that the failures above come from the changes, not from the folder or the fixture.
  EXPECT_FALSE(Stage(folder, spans[0], 7).empty());  // the same bytes, unchanged, do check out
}

}  // namespace
