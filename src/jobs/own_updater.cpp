/*
 * Frees the folder's updater executable when a running program holds it. It renames the file to
 * its .old name and copies it back, so the file at the original name can be rewritten while the
 * running image stays on the renamed file. It also builds the log line for such a release.
 * DescribeFileHolder names the running processes whose executable is a given file of the folder.
 */
#include "jobs/own_updater.h"

#include <cstdint>
#include <vector>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/process_control.h"

namespace fw {

UpdaterRelease ReleaseHeldUpdater(const std::wstring& folder, std::wstring& error) {
  const std::wstring path = JoinPath(folder, UpdaterExecutableName());
  if (!IsFileHeldByProgram(path)) return UpdaterRelease::NotNeeded;
  const std::wstring old = path + L".old";
  std::uint32_t code = 0;
  RemoveFile(old);  // an earlier run's; one still running stays, and the rename below says so
  // A failed rename has moved nothing, so the folder stays as it was.
  if (!RenameReplacing(path, old, code)) {
    error = L"Cannot move the running " + UpdaterExecutableName() + L" aside: " +
            EscapeControlCharacters(path) + L" - " + SystemErrorText(code);
    return UpdaterRelease::Failed;
  }
  // The copy puts an ordinary file back at the updater's name, while the running program keeps the
  // .old file.
  if (!CopyFileReplacing(old, path, code)) {
    // The folder never stays without its updater.
    std::uint32_t ignored = 0;
    RenameReplacing(old, path, ignored);
    error = L"Cannot copy the running " + UpdaterExecutableName() + L" back into the folder: " +
            EscapeControlCharacters(path) + L" - " + SystemErrorText(code);
    return UpdaterRelease::Failed;
  }
  return UpdaterRelease::SetAside;
}

std::wstring UpdaterSetAsideLine(const std::wstring& folder) {
  const std::wstring name = UpdaterExecutableName();
  return L"  " + name + L" runs from this folder: it keeps running as " + name +
         L".old, which its next start " + L"from " + EscapeControlCharacters(NormalizePath(folder)) +
         L" removes";
}

std::wstring DescribeFileHolder(const std::wstring& folder, const std::wstring& name) {
  const std::wstring fileName = GetFileNamePart(WithNativeSeparators(name));
  // Only an executable can be matched to processes by image, so an empty suffix or any other file
  // gives an empty text.
  if (std::wstring_view(kExecutableSuffix).empty() || !fileName.ends_with(kExecutableSuffix)) return {};
  const std::wstring exeFolder = GetParentFolder(JoinPath(folder, WithNativeSeparators(name)));
  const std::vector<std::uint32_t> pids = FindProcessesByImage(fileName, exeFolder);
  if (pids.empty()) return {};
  std::wstring ids;
  for (const std::uint32_t pid : pids) {
    if (!ids.empty()) ids += L", ";
    ids += std::to_wstring(pid);
    if (pid == CurrentProcessId()) ids += L" - this updater";
  }
  // For pids 812 and 900 this gives NAME (processes 812, 900).
  return FormatText(L"%s (%s %s)", fileName, pids.size() == 1 ? L"process" : L"processes", ids);
}

}  // namespace fw
