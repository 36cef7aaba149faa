#pragma once
// Records of the update repository: what the server's folder names turn into.
// Plain values, safe to copy between threads.

#include <cstdint>
#include <string>
#include <vector>

#include "repo/release_policy.h"

namespace fw {

// One version folder of a product (built by MakeVersionInfo).
struct VersionInfo {
  std::wstring key;        // folder name in lower case; matches a remembered selection
  std::wstring label;      // "V" + number without leading zeros ("V5")
  std::wstring folder;     // folder name exactly as listed, used in paths
  std::wstring path;       // product id + "/" + folder ("Quarrix/V5"); cache key
  bool available = false;  // false when the folder name ends with "_"
};

// One row of the product table (BuildProductTable).
struct ProductInfo {
  std::wstring id;                    // product key and its folder on the server
  std::wstring displayName;           // what the user sees
  std::wstring exeName;               // executable in the program folder (no suffix on Linux)
  std::vector<VersionInfo> versions;  // display order; empty until discovered
};

// One bare name from a folder listing: letters, digits, ".", "_" and "-" only.
struct FileListEntry {
  std::wstring name;
};

// One package file on the server (ParseBuildName).
struct BuildInfo {
  std::wstring path;              // folder path + "/" + file name, relative to /ApplicationUpdate/
  std::wstring fileName;          // as listed, extension included
  std::wstring dateLabel;         // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"; empty without a date
  std::wstring suffix;            // text after date/time, "_" shown as blanks
  std::wstring name;              // text before the date; the whole stem without a date
  std::uint64_t size = 0;         // size of the verified local copy; set by DownloadVerified
  std::wstring md5;               // its verified MD5 (lower-case hex); set by DownloadVerified
  unsigned rolloutPercent = 100;  // the share of machines the signed release offers it to
  bool offered = true;            // offered to this machine: not an update otherwise unless chosen by hand
};

// What one version offers on one channel (HttpClient::ReadChannelLists).
struct PackageLists {
  bool hasBuilds = false;
  std::vector<BuildInfo> builds;  // file names descending
  bool hasResources = false;
  BuildInfo resources;  // first resources package; empty when none
  bool hasExt = false;
  BuildInfo ext;                    // first ext package; empty when none
  std::vector<BuildInfo> configs;   // by name, then file name, ignoring case
  std::vector<Revocation> revoked;  // application builds listed but revoked: in no list above
};

// Which channel folder of a version holds the builds.
enum class ReleaseChannel { Stable, Beta };

}  // namespace fw
