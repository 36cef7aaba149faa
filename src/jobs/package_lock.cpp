/*
 * Every run maps a package file to the same lock path, named from the SHA-256 of the path's system
 * bytes, and words the message shown while waiting.
 */
#include "jobs/package_lock.h"

#include "common/file_hash.h"
#include "common/text.h"

namespace fw {

std::wstring PackageLockPath(const std::wstring& stateFolder, const std::wstring& packageFile) {
  return LockPathForKey(stateFolder, L"package-" + DataHash(WideToSystemBytes(packageFile), L"SHA256", 32));
}

std::wstring PackageWaitText(const LockHolder& holder, const std::wstring& packageName) {
  return L"  Waiting until " + DescribeLockHolderRun(holder) + L" has finished with " +
         EscapeControlCharacters(packageName);
}

}  // namespace fw
