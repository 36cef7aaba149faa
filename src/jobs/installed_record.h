#pragma once
// What a program folder holds: the record a successful job leaves in the
// folder itself (".fetchwell-installed"), naming the product, version,
// channel and build with each package's digest. Kept inside the folder, it
// goes into every backup of it and comes back with a restore, so a backup
// tells which build it holds. A folder without one (installed before the
// record existed) is treated as before: nothing is known of its build.

#include <cstdint>
#include <string>
#include <vector>

#include "repo/repo_types.h"

namespace fw {

// The record's name inside the program folder (and inside its backups).
inline constexpr wchar_t kInstalledRecordName[] = L".fetchwell-installed";

struct InstalledPackage {
  std::wstring kind;      // "application", "resources", "ext" or "config"
  std::wstring fileName;  // as the server lists it
  std::wstring md5;       // lower-case hex, as verified
  std::uint64_t size = 0;
};

struct InstalledRecord {
  std::wstring product;     // product id ("Quarrix")
  std::wstring version;     // version label ("V12")
  std::wstring versionKey;  // version folder in lower case ("v12"): what a version is matched by
  bool beta = false;        // the channel
  std::wstring build;       // the application package's file name
  std::wstring buildDate;   // its date as the name gives it ("2026-12-01 10:15:00"); may be empty
  std::vector<InstalledPackage> packages;  // application first
};

// The record as written to the file, and back. Parsing is strict: a record
// that is damaged or edited by hand counts as none (false, with the reason).
std::string FormatInstalledRecord(const InstalledRecord& record);
bool ParseInstalledRecord(std::string_view text, InstalledRecord& record, std::wstring& error);

// Reads the folder's record. False when there is none or it cannot be used
// (error says which; empty when there is simply none).
bool ReadInstalledRecord(const std::wstring& folder, InstalledRecord& record, std::wstring& error);
// Writes it under a temporary name and renames it into place.
bool WriteInstalledRecord(const std::wstring& folder, const InstalledRecord& record, std::wstring& error);
// The record a backup zip holds; false when it holds none.
bool ReadBackupRecord(const std::wstring& zipPath, InstalledRecord& record);

// What tells one build from another: product, version, channel and the
// application package's file name, as one text.
std::wstring InstalledBuildKey(const InstalledRecord& record);

// "V12, build 2026-12-01" (the build's file name when it carries no date),
// with " (beta)" for the beta channel.
std::wstring InstalledBuildText(const InstalledRecord& record);

// The record of a job that installed these packages.
InstalledRecord MakeInstalledRecord(const ProductInfo& product, const VersionInfo& version, bool beta,
                                    const BuildInfo& application,
                                    const std::vector<InstalledPackage>& others);

}  // namespace fw
