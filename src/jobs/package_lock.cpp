#include "jobs/package_lock.h"

#include "common/file_hash.h"
#include "common/text.h"

namespace fw {

std::wstring PackageLockPath(const std::wstring& stateFolder, const std::wstring& packageFile) {
  return LockPathForKey(stateFolder, L"package-" + DataHash(WideToUtf8(packageFile), L"SHA256", 32));
}

std::wstring PackageWaitText(const LockHolder& holder, const std::wstring& packageName) {
  std::wstring who = L"another Fetchwell run";
  if (holder.processId != 0) {
    who += FormatText(L" (process %lu", static_cast<unsigned long>(holder.processId));
    if (!holder.since.empty()) who += L", since " + holder.since;
    who += L")";
  }
  return L"  Waiting until " + who + L" has finished with " + EscapeControlCharacters(packageName);
}

}  // namespace fw
