/*
 * Writes and reads the release manifest: a fixed version line, then one record per line with
 * fields split by tabs. FormatReleaseManifest emits serial, times, the optional repository line,
 * each file with its zip and entry lines right after it, then rollouts and revocations.
 * ParseReleaseManifest reads the same records back and uses lastFile and entriesExpected so that
 * zip and entry lines attach to the file before them. Fields are checked as they are read; rules
 * that span lines run after the last line, ending with CheckReleasePolicy. RolloutShareAt gives a
 * rollout's share at a given time.
 */
#include "signing/release_manifest.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/text.h"

namespace fw {
namespace {

// Must be the exact first line; any other version is refused.
constexpr std::string_view kFirstLine = "fetchwell-release-manifest 1";

bool IsLowerHex(std::string_view text, std::size_t length) {
  // Exact length and lower-case only, so each digest has one accepted spelling.
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
  // Signs are refused so that every number is written bare, and the end check refuses trailing
  // text such as "12x".
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Control characters include tab and line feed, so an escaped name can never split a field or a
// line; "%" is escaped so that escapes stay unambiguous.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

// Example: "a\tb%" becomes "a%09b%25".
std::string EscapeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      text += '%';
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += ch;
    }
  }
  return text;
}

bool UnescapeName(std::string_view text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      unsigned value = 0;
      // Two characters must follow the "%", so "x%2" fails.
      if (i + 2 >= text.size()) return false;
      // An escape must stand for a character that needs one, so "%41" is refused rather than read
      // as "A"; a raw control character is refused below.
      if (!ParseNumber(text.substr(i + 1, 2), value, 16) || !NeedsEscape(static_cast<unsigned char>(value)))
        return false;
      name += static_cast<char>(value);
      i += 2;
    } else if (NeedsEscape(c)) {
      return false;
    } else {
      name += static_cast<char>(c);
    }
  }
  return true;
}

bool IsPublishedName(std::string_view name) {
  // Leading dots and ".." anywhere are refused, so no name is hidden or climbs out of a folder.
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  }
  return true;
}

// A path as publish produces it: names of letters, digits, ".", "_", "-",
// joined by "/", none empty, hidden or "..".
bool IsManifestPath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // When no slash is left, slash - start is huge and substr takes the rest. An empty piece from
    // a leading, trailing or doubled slash fails, so "a//b" and "/a" are refused.
    if (!IsPublishedName(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool ParseShare(std::string_view text, unsigned& share) {
  return ParseNumber(text, share) && share <= kFullShare;
}

// "rollout PATH SHARE [TIME=SHARE...]"
bool ParseRollout(const std::vector<std::string_view>& fields, ManifestRollout& rollout) {
  // fields[0] and fields[1] are the kind and the path, checked by the caller; fields[2] is the
  // share before any step.
  if (!ParseShare(fields[2], rollout.sharePercent)) return false;
  for (std::size_t i = 3; i < fields.size(); ++i) {
    const auto equals = fields[i].find('=');
    RolloutStep step;
    // Step times must rise strictly: "100=50 100=60" and "200=50 100=60" both fail, which
    // RolloutShareAt relies on.
    if (equals == std::string_view::npos || !ParseNumber(fields[i].substr(0, equals), step.fromUnix) ||
        !ParseShare(fields[i].substr(equals + 1), step.sharePercent) ||
        (!rollout.steps.empty() && rollout.steps.back().fromUnix >= step.fromUnix))
      return false;
    rollout.steps.push_back(step);
  }
  return true;
}

// What no single line shows: every rollout and replacement names a listed
// file, and no path is both rolled out and revoked, or replaced by a revoked one.
bool CheckReleasePolicy(const ReleaseManifest& manifest, std::string& error) {
  for (const auto& [path, rollout] : manifest.rollouts) {
    if (!manifest.files.contains(path)) {
      error = "release manifest: the rollout of " + path + " names no listed file";
      return false;
    }
    if (manifest.revocations.contains(path)) {
      error = "release manifest: " + path + " is both rolled out and revoked";
      return false;
    }
  }
  for (const auto& [path, revocation] : manifest.revocations) {
    // An empty replacement means the build is revoked with nothing offered in its place.
    if (revocation.replacement.empty()) continue;
    if (!manifest.files.contains(revocation.replacement) ||
        manifest.revocations.contains(revocation.replacement)) {
      error = "release manifest: the replacement of " + path + " is not a listed build that stands";
      return false;
    }
  }
  return true;
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  // Eight zero-padded lower-case hex digits, the form the entry parser requires back.
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

std::string UtcTimeText(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  // gmtime_r fills the caller's tm, so concurrent callers share no static buffer.
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Starts from the base share and takes each step whose time has come, stopping at the first future
// one. With base 10 and steps 100=50 and 200=100, time 99 gives 10, 150 gives 50 and 200 gives
// 100.
unsigned RolloutShareAt(const ManifestRollout& rollout, std::int64_t unixSeconds) {
  unsigned share = rollout.sharePercent;
  for (const RolloutStep& step : rollout.steps) {
    if (step.fromUnix > unixSeconds) break;
    share = step.sharePercent;
  }
  return share;
}

std::string FormatReleaseManifest(const ReleaseManifest& manifest) {
  std::string text(kFirstLine);
  text += "\nserial\t" + std::to_string(manifest.serial) + "\ncreated\t" +
          std::to_string(manifest.createdUnix) + "\nexpires\t" + std::to_string(manifest.expiresUnix) + "\n";
  // Written only for a bound manifest; its products follow the base path on the same line.
  if (manifest.bound) {
    text += "repository\t" + manifest.basePath;
    for (const auto& product : manifest.products) text += "\t" + product;
    text += "\n";
  }
  for (const auto& [path, file] : manifest.files) {
    // Paths are written unescaped, since IsManifestPath admits no tab or control character.
    text += "file\t" + path + "\t" + std::to_string(file.size) + "\t" + file.sha256 + "\t" + file.md5 + "\n";
    // zip and entry lines follow their file directly, because the parser attaches them to the
    // latest file line.
    if (!file.zip) continue;
    text += "zip\t" + std::to_string(file.zip->centralDirectoryOffset) + "\t" +
            std::to_string(file.zip->centralDirectorySize) + "\t" + std::to_string(file.zip->entries.size()) +
            "\n";
    for (const auto& entry : file.zip->entries) {
      text += "entry\t" + EscapeName(entry.name) + "\t" + std::to_string(entry.method) + "\t" +
              Hex8(entry.crc32) + "\t" + std::to_string(entry.compressedSize) + "\t" +
              std::to_string(entry.size) + "\t" + std::to_string(entry.localHeaderOffset) + "\t" +
              entry.sha256 + "\n";
    }
  }
  for (const auto& [path, rollout] : manifest.rollouts) {
    text += "rollout\t" + path + "\t" + std::to_string(rollout.sharePercent);
    for (const RolloutStep& step : rollout.steps)
      text += "\t" + std::to_string(step.fromUnix) + "=" + std::to_string(step.sharePercent);
    text += "\n";
  }
  for (const auto& [path, revocation] : manifest.revocations)
    text += "revoked\t" + path + "\t" + revocation.replacement + "\t" + EscapeName(revocation.reason) + "\n";
  return text;
}

bool ParseReleaseManifest(std::string_view text, ReleaseManifest& manifest, std::string& error) {
  // Starts from an empty manifest; on failure it may hold the records read so far.
  manifest = {};
  bool haveSerial = false, haveCreated = false, haveExpires = false;
  ManifestFile* lastFile = nullptr;
  std::uint64_t entriesExpected = 0;
  std::size_t lineNumber = 0;
  // Reasons carry the 1-based number of the line being read.
  const auto fail = [&](const std::string& reason) {
    error = "release manifest line " + std::to_string(lineNumber) + ": " + reason;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    // Every line, the last one included, must end in a line feed, as FormatReleaseManifest writes
    // it.
    if (end == std::string_view::npos) return fail("no line end");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (lineNumber == 1) {
      if (line != kFirstLine) return fail("not a Fetchwell release manifest of version 1");
      continue;
    }
    const auto fields = SplitAt(line, '\t');
    const std::string_view kind = fields[0];
    // Any line that is not an entry closes the last file's entry list, which must then hold as
    // many entries as its zip line announced.
    if (kind != "entry" && lastFile && lastFile->zip && lastFile->zip->entries.size() != entriesExpected)
      return fail("fewer entries than the zip line names");
    // serial, created and expires are each allowed once; a repeat matches no branch and fails as
    // an unexpected record.
    if (kind == "serial" && fields.size() == 2 && !haveSerial) {
      if (!ParseNumber(fields[1], manifest.serial)) return fail("bad serial");
      haveSerial = true;
    } else if (kind == "created" && fields.size() == 2 && !haveCreated) {
      if (!ParseNumber(fields[1], manifest.createdUnix)) return fail("bad creation time");
      haveCreated = true;
    } else if (kind == "expires" && fields.size() == 2 && !haveExpires) {
      if (!ParseNumber(fields[1], manifest.expiresUnix)) return fail("bad expiry");
      haveExpires = true;
    } else if (kind == "repository" && fields.size() >= 2 && !manifest.bound) {
      if (!IsRepositoryBasePath(fields[1])) return fail("bad base path");
      manifest.basePath = std::string(fields[1]);
      for (std::size_t i = 2; i < fields.size(); ++i) {
        // Products must be published names in strictly rising order, which rules out duplicates
        // and lets the later binary_search work.
        if (!IsPublishedName(fields[i]) ||
            (!manifest.products.empty() && manifest.products.back() >= fields[i]))
          return fail("bad product list");
        manifest.products.emplace_back(fields[i]);
      }
      manifest.bound = true;
    } else if (kind == "file" && fields.size() == 5) {
      ManifestFile file;
      if (!IsManifestPath(fields[1])) return fail("bad path");
      if (!ParseNumber(fields[2], file.size) || !IsLowerHex(fields[3], 64) || !IsLowerHex(fields[4], 32))
        return fail("bad size or digest");
      file.sha256 = std::string(fields[3]);
      file.md5 = std::string(fields[4]);
      // A repeated path is refused; lastFile then points at this file so that its zip and entry
      // lines can follow.
      const auto [it, added] = manifest.files.emplace(std::string(fields[1]), std::move(file));
      if (!added) return fail("a path named twice");
      lastFile = &it->second;
    } else if (kind == "zip" && fields.size() == 4 && lastFile && !lastFile->zip) {
      ManifestZip zip;
      if (!ParseNumber(fields[1], zip.centralDirectoryOffset) ||
          !ParseNumber(fields[2], zip.centralDirectorySize) || !ParseNumber(fields[3], entriesExpected))
        return fail("bad zip line");
      lastFile->zip = std::move(zip);
    } else if (kind == "entry" && fields.size() == 8 && lastFile && lastFile->zip &&
               lastFile->zip->entries.size() < entriesExpected) {
      ManifestEntry entry;
      if (!UnescapeName(fields[1], entry.name) || entry.name.empty()) return fail("bad entry name");
      // The CRC field must be exactly eight hex digits; the sha256 may be empty or 64 lower-case
      // hex digits.
      if (!ParseNumber(fields[2], entry.method) || fields[3].size() != 8 ||
          !ParseNumber(fields[3], entry.crc32, 16) || !ParseNumber(fields[4], entry.compressedSize) ||
          !ParseNumber(fields[5], entry.size) || !ParseNumber(fields[6], entry.localHeaderOffset) ||
          !(fields[7].empty() || IsLowerHex(fields[7], 64)))
        return fail("bad entry");
      entry.sha256 = std::string(fields[7]);
      lastFile->zip->entries.push_back(std::move(entry));
    } else if (kind == "rollout" && fields.size() >= 3) {
      ManifestRollout rollout;
      if (!IsManifestPath(fields[1])) return fail("bad path");
      if (!ParseRollout(fields, rollout)) return fail("bad rollout share or step");
      if (!manifest.rollouts.emplace(std::string(fields[1]), std::move(rollout)).second)
        return fail("a build rolled out twice");
      // No zip or entry line may follow a rollout or revocation, so the last file is forgotten
      // until the next file line.
      lastFile = nullptr;
    } else if (kind == "revoked" && fields.size() == 4) {
      ManifestRevocation revocation;
      if (!IsManifestPath(fields[1]) || (!fields[2].empty() && !IsManifestPath(fields[2])))
        return fail("bad path");
      if (!UnescapeName(fields[3], revocation.reason) || revocation.reason.empty())
        return fail("bad revocation reason");
      revocation.replacement = std::string(fields[2]);
      if (!manifest.revocations.emplace(std::string(fields[1]), std::move(revocation)).second)
        return fail("a build revoked twice");
      lastFile = nullptr;
    } else {
      return fail("unexpected record");
    }
  }
  // The last file's entry count is checked again, since no later line did it.
  if (lastFile && lastFile->zip && lastFile->zip->entries.size() != entriesExpected)
    return fail("fewer entries than the zip line names");
  if (!haveSerial || !haveCreated || !haveExpires) {
    error = "release manifest: serial, creation time or expiry missing";
    return false;
  }
  // In a bound manifest, a file inside a folder must lie under one of the named products, while
  // top-level files are allowed. With products app and tools, app/x.zip and index.txt pass but
  // other/x.zip is refused.
  if (manifest.bound) {
    for (const auto& [path, file] : manifest.files) {
      if (path.find('/') != std::string::npos &&
          !std::binary_search(manifest.products.begin(), manifest.products.end(), TopFolderOf(path))) {
        error = "release manifest: " + path + " lies outside the products it names";
        return false;
      }
    }
  }
  // Rules across records come last, once every line has been read.
  return CheckReleasePolicy(manifest, error);
}

bool IsRepositoryBasePath(std::string_view path) {
  // Either "/" alone or a manifest path wrapped in slashes: "/repo/" is checked as "repo", while
  // "/repo" and "repo/" are refused.
  if (path.empty() || path.front() != '/' || path.back() != '/') return false;
  return path.size() == 1 || IsManifestPath(path.substr(1, path.size() - 2));
}

std::string BasePathOfUrl(std::string_view baseUrl) {
  const auto scheme = baseUrl.find("://");
  // Searches for the first slash after "://", or from the start when there is no scheme; if there
  // is no such slash, the path is empty.
  const auto slash = baseUrl.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (slash == std::string_view::npos) return {};
  std::string_view path = baseUrl.substr(slash);
  // Query and fragment are cut off.
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

// A path with no slash is its own top folder.
std::string_view TopFolderOf(std::string_view path) { return path.substr(0, path.find('/')); }

std::string ReleaseManifestComment(const ReleaseManifest& manifest) {
  // A single line made of the serial and the two times in UTC, with no line break.
  return "fetchwell release serial " + std::to_string(manifest.serial) + ", created " +
         UtcTimeText(manifest.createdUnix) + ", expires " + UtcTimeText(manifest.expiresUnix);
}

}  // namespace fw
