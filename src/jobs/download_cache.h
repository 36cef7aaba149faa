#pragma once
// Downloaded packages are kept between runs in a private cache, named by
// server host and repository path: a partial file is resumed by the next
// attempt, the next run, or after a crash; a complete one is used again
// without transferring it. Nothing from the cache is used without the MD5
// check of the verified download. Old and surplus files are pruned.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct CacheLimits {
  std::chrono::hours maxAge{24 * 30};               // unused this long: removed
  std::uint64_t maxBytes = std::uint64_t{4} << 30;  // beyond this, the least recently used go
  std::chrono::minutes inUse{60};  // used this recently: never removed (another run may need it)
};

// The cache below Fetchwell's state folder (private to the user).
std::wstring DownloadCacheFolder(const std::wstring& stateFolder);

// The file that holds a package of the server with this base URL; empty
// when the repository path cannot be a path below the cache.
std::wstring CachedPackagePath(const std::wstring& cacheFolder, const std::wstring& serverBaseUrl,
                               const std::wstring& packagePath);

// Marks a cached file as just used, so that pruning keeps it longest.
void MarkCacheFileUsed(const std::wstring& path);

// Removes what is older than the age limit, then the least recently used
// files until the cache fits its size limit; never a file in `keep` nor one
// used within the in-use time. Empty folders go too.
void PruneDownloadCache(const std::wstring& cacheFolder, const CacheLimits& limits,
                        const std::vector<std::wstring>& keep);

}  // namespace fw
