#pragma once
// Downloaded packages are kept between runs in a private cache, named by
// server host and repository path: a partial file is resumed by the next
// attempt, the next run, or after a crash; a complete one is used again
// without transferring it. Nothing from the cache is used without the MD5
// check of the verified download. Old and surplus files are pruned.

#include <chrono>
#include <cstdint>
#include <functional>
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

// Gets a package's place ready for its download. Below the cache (a path
// CachedPackagePath gave) every folder is reached from the cache without
// following links: a link or special file on the way, or at the file's own
// name, is removed, never followed or opened; the package's folder is marked
// as just used, so that another run's prune spares it. Elsewhere only the
// folder is made. False with the reason, worded for the user.
bool PreparePackagePlace(const std::wstring& cacheFolder, const std::wstring& path, std::wstring& error);

// Whether the folder of a package's place is gone: an empty one can be
// pruned by another run between its making and the file's opening.
bool PackageFolderVanished(const std::wstring& cacheFolder, const std::wstring& path);

// A package another server's place in the cache holds whole (a mirror, the
// same server under another name or port): when `sameContent` says a file
// found there is the package, it is copied to `path` (a place
// CachedPackagePath gave, holding nothing yet) and its host folder's name is
// returned; else empty. Nothing is reached through a link.
std::wstring AdoptFromOtherServer(const std::wstring& cacheFolder, const std::wstring& path,
                                  const std::wstring& packagePath,
                                  const std::function<bool(const std::wstring& candidate)>& sameContent);

// Marks a cached file as just used, so that pruning keeps it longest. A link
// at the path is left alone.
void MarkCacheFileUsed(const std::wstring& path);

// Removes what is older than the age limit, then the least recently used
// files until the cache fits its size limit; never a file in `keep`, one
// used within the in-use time, nor one whose package lock (below
// stateFolder) another run holds; an empty stateFolder means that no other
// run shares the cache. Empty folders go too, unless modified within the
// in-use time: a run may have just made one for its download. Links are
// never followed.
void PruneDownloadCache(const std::wstring& cacheFolder, const CacheLimits& limits,
                        const std::vector<std::wstring>& keep, const std::wstring& stateFolder = {});

}  // namespace fw
