#pragma once
// Builds that must not stay installed: revoked by the publisher, or marked
// bad on this machine because they failed to start after an update. The
// marks of this machine are kept in the user's state folder ("bad-builds"),
// read and written under a lock file beside it and replaced by a rename, so
// two runs never lose a mark and a crash never leaves half a file.

#include <functional>
#include <string>
#include <vector>

#include "jobs/installed_record.h"

namespace fw {

enum class BadBuildWhy {
  Revoked,      // the publisher withdrew it
  FailedStart,  // it ended abnormally right after an update on this machine
};

struct BadBuild {
  std::wstring product;      // product id
  std::wstring versionKey;   // version folder in lower case ("v12")
  bool beta = false;         // the channel
  std::wstring build;        // the application package's file name
  std::wstring reason;       // worded for the user
  std::wstring replacement;  // the build file name to use instead; empty when none is named
  BadBuildWhy why = BadBuildWhy::Revoked;
};

// Whether the bad build is the one the record names (product and file name
// letter case ignored, as the record's key compares them).
bool IsBadBuildOf(const BadBuild& bad, const InstalledRecord& record);
// The first bad build that is the record's; null when none is.
const BadBuild* FindBadBuild(const std::vector<BadBuild>& bads, const InstalledRecord& record);

// "product<TAB>version<TAB>stable|beta<TAB>build<TAB>reason", one mark a line.
inline constexpr const wchar_t* kBadBuildsFile = L"bad-builds";
inline constexpr const wchar_t* kBadBuildsLockFile = L"bad-builds.lock";

using BadBuildsWarnFn = std::function<void(const std::wstring& line)>;

// The builds marked bad on this machine (why FailedStart). A file that
// cannot be read, or a damaged line, is reported through warn and skipped.
// Any thread.
std::vector<BadBuild> ReadBadBuildMarks(const std::wstring& folder, const BadBuildsWarnFn& warn);

// Marks the record's build bad on this machine with the reason; a mark of
// the same build is replaced. False with error when it could not be kept.
// Blocks up to a few seconds for another run's lock. Any thread.
bool MarkBuildBad(const std::wstring& folder, const InstalledRecord& record, const std::wstring& reason,
                  std::wstring& error);

}  // namespace fw
