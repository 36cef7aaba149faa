#pragma once
// What a client trusts a signed repository with: the public keys, and the
// state folder where the highest release serial seen per repository and key
// is kept (repo/release_serials.h), so that an older signed release replayed
// later is refused.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "signing/minisign.h"

namespace fw {

struct TrustedKey {
  PublicKey key;
  std::wstring source;  // where it came from, for the log: "built in" or a file's path
};

struct ReleaseTrust {
  std::vector<TrustedKey> keys;  // empty: repositories are used unsigned, as before
  std::wstring stateFolder;      // holds "release-serials"; empty: serials are not kept
  // Where an earlier version kept them (the download cache's folder): a
  // file there is carried over once, when stateFolder never held one.
  std::wstring formerStateFolder;
  // Seconds since the epoch for the expiry check; empty: the system clock.
  std::function<std::int64_t()> unixNow;
  // Set when the keys to trust could not all be read: every server check
  // then fails with it, so a run never goes on with less trust than asked.
  std::wstring keyError;
};

// What the release check reports.
enum class ReleaseFinding {
  Verified,  // the manifest was accepted
  LeftOut,   // a listed build the manifest does not name
  Unsigned,  // no key is trusted: the repository is used unsigned
  Warning,   // something the run goes on without (a serial that could not be kept)
  Note,      // a plain line for the log (serials carried over from their former place)
};
using ReleaseReportFn = std::function<void(ReleaseFinding finding, const std::wstring& text)>;

}  // namespace fw
