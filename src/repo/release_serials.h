#pragma once
// The highest release serial seen per repository and key, kept in the
// user's state folder so that an older signed release replayed later is
// refused. Every run reads and writes the file under one lock (a lock file
// beside it), and writes it under a temporary name that is then renamed, so
// two runs at once never lose the higher serial and a crash never leaves
// half a file. A marker beside it tells that serials were kept before: a
// file that is gone or cannot be read after that is reported, never taken
// for a first run.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace fw {

struct KnownRelease {
  std::uint64_t serial = 0;
  // A manifest that names its repository was accepted from this base URL:
  // one that does not is refused from it from then on.
  bool bound = false;
};
// By key id (KeyIdText) and base URL.
using ReleaseSerials = std::map<std::pair<std::string, std::string>, KnownRelease>;

// "KEYID<TAB>SERIAL<TAB>BASE URL", with "<TAB>bound" after a bound manifest.
inline constexpr const wchar_t* kReleaseSerialsFile = L"release-serials";
inline constexpr const wchar_t* kReleaseSerialsLockFile = L"release-serials.lock";
inline constexpr const wchar_t* kReleaseSerialsMarkerFile = L"release-serials.kept";

struct SerialsReport {
  std::function<void(const std::wstring& text)> warning;  // "Warning: ..." lines for the log
  std::function<void(const std::wstring& text)> note;     // plain lines for the log
};

// Under the lock: reads the serials in folder (carrying a file over from
// formerFolder once, when folder never held one), lets decide look at them
// and change them, and writes them back when decide returns true. What goes
// wrong on the way (a file missing or unreadable after serials were kept, a
// damaged line, a lock or a write that failed) is reported and the run goes
// on with what could be read. Blocks up to a few seconds for another run's
// lock. Any thread.
void UpdateReleaseSerials(const std::wstring& folder, const std::wstring& formerFolder,
                          const std::function<bool(ReleaseSerials& serials)>& decide,
                          const SerialsReport& report);

}  // namespace fw
