/*
 * Writes and reads back the text form of a publish manifest: FormatManifest emits the header, then
 * one folder line per folder and one file line per file, in the order given, and ReadManifest
 * keeps only well-formed file lines, keyed by path.
 */
#include "repo_server/publish_manifest.h"

#include <charconv>
#include <fstream>
#include <string_view>

#include "common/text.h"

namespace fw::publish_detail {
namespace {

constexpr std::string_view kHeader =
    "# Fetchwell repository published by fetchwell-repo-server publish; rewritten by every publish.\n"
    "# folder PATH | file PATH SIZE MD5 MTIME_NS CTIME_NS INODE settled|recheck (tab-separated)\n";

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  // The whole field must be a number: "12x", an empty field, or "-1" in an unsigned field all
  // fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string PathField(const std::string& path) { return path.empty() ? "." : path; }

}  // namespace

std::map<std::string, PublishedFile> ReadManifest(const std::string& manifestPath) {
  std::map<std::string, PublishedFile> files;
  std::ifstream in(manifestPath);
  std::string line;
  while (std::getline(in, line)) {
    const auto fields = SplitAt(line, '\t');
    // Header, folder and malformed lines fall out here; any last field other than exactly
    // "settled" reads as recheck.
    if (fields.size() != 8 || fields[0] != "file") continue;
    PublishedFile file;
    file.path = std::string(fields[1]);
    file.md5 = std::string(fields[3]);
    file.settled = fields[7] == "settled";
    if (!ParseNumber(fields[2], file.version.size) || !ParseNumber(fields[4], file.version.mtimeNs) ||
        !ParseNumber(fields[5], file.version.ctimeNs) || !ParseNumber(fields[6], file.version.inode)) {
      continue;  // a damaged line only costs that file a new hash
    }
    // A path that appears twice keeps its last line.
    files[file.path] = std::move(file);
  }
  return files;
}

std::string FormatManifest(const std::vector<std::string>& folders, const std::vector<PublishedFile>& files) {
  std::string text(kHeader);
  for (const auto& folder : folders) text += "folder\t" + PathField(folder) + "\n";
  for (const auto& file : files) {
    text += "file\t" + file.path + "\t" + std::to_string(file.version.size) + "\t" + file.md5 + "\t" +
            std::to_string(file.version.mtimeNs) + "\t" + std::to_string(file.version.ctimeNs) + "\t" +
            std::to_string(file.version.inode) + "\t" + (file.settled ? "settled" : "recheck") + "\n";
  }
  return text;
}

}  // namespace fw::publish_detail
