// The walks over an installation folder, written once over FolderHandle:
// no link below the folder is ever entered.

#include "common/folder_tree.h"

#include "common/file_system.h"
#include "common/folder_handle.h"
#include "common/paths.h"
#include "common/temp_name.h"

namespace fw {
namespace {

// Counts only removals that succeeded; files that resist are passed over. FolderOnly looks at this
// folder's files alone, and WholeTree descends into each child folder through OpenChild. Entries
// listed as Other, links included, are never entered.
int RemoveLeftoversIn(const FolderHandle& folder, LeftoverScope scope) {
  int removed = 0;
  for (const ListedEntry& entry : folder.List()) {
    if (entry.kind == ListedKind::File && IsTemporaryName(entry.name)) {
      if (folder.RemoveEntry(entry)) ++removed;
    } else if (entry.kind == ListedKind::Folder && scope == LeftoverScope::WholeTree) {
      const FolderHandle child = folder.OpenChild(entry);
      if (child.IsValid()) removed += RemoveLeftoversIn(child, scope);
    }
  }
  return removed;
}

void MeasureIn(const FolderHandle& folder, TreeSize& size) {
  for (const ListedEntry& entry : folder.List()) {
    // Sums into size across recursive calls, leaving out temporary-pattern files and anything
    // listed as Other, e.g. a 10-byte file plus a folder holding a 5-byte file give bytes 15 and
    // files 2.
    if (entry.kind == ListedKind::File && !IsTemporaryName(entry.name)) {
      size.bytes += entry.size;
      ++size.files;
    } else if (entry.kind == ListedKind::Folder) {
      const FolderHandle child = folder.OpenChild(entry);
      if (child.IsValid()) MeasureIn(child, size);
    }
  }
}

}  // namespace

void EmptyOpenFolder(const FolderHandle& folder) {
  for (const ListedEntry& entry : folder.List()) {
    if (entry.kind == ListedKind::Folder) {
      // Permissions are widened before opening, so a folder without owner rights can still be
      // listed and emptied.
      folder.MakeEmptiable(entry);
      const FolderHandle child = folder.OpenChild(entry);
      if (child.IsValid()) EmptyOpenFolder(child);
    }
    // Each entry is removed after its contents; a folder that still holds something, or any entry
    // that resists, stays without error.
    folder.RemoveEntry(entry);
  }
}

std::vector<std::wstring> ListFolderNames(const std::wstring& folder) {
  const FolderHandle handle = FolderHandle::Open(NormalizePath(folder));
  return handle.IsValid() ? handle.Names() : std::vector<std::wstring>{};
}

bool EmptyFolder(const std::wstring& folder) {
  const std::wstring normalized = NormalizePath(folder);
  // An empty or missing path is refused before anything is opened.
  if (normalized.empty() || !FolderExists(normalized)) return false;
  // The folder itself may be a link; nothing inside it is entered.
  const FolderHandle handle = FolderHandle::Open(normalized);
  if (!handle.IsValid()) return false;
  EmptyOpenFolder(handle);
  // Success is judged by looking again, so any entry that resisted makes the result false.
  return IsFolderEmpty(normalized);
}

int RemoveTemporaryLeftovers(const std::wstring& folder, LeftoverScope scope) {
  const FolderHandle handle = FolderHandle::Open(NormalizePath(folder));
  return handle.IsValid() ? RemoveLeftoversIn(handle, scope) : 0;
}

std::vector<std::wstring> ListOwnFolderNames(const std::wstring& folder) {
  // OpenNoFollow fails when the folder itself is a link, giving an empty list.
  const FolderHandle handle = FolderHandle::OpenNoFollow(NormalizePath(folder));
  return handle.IsValid() ? handle.Names() : std::vector<std::wstring>{};
}

int RemoveOwnTemporaryLeftovers(const std::wstring& folder) {
  const FolderHandle handle = FolderHandle::OpenNoFollow(NormalizePath(folder));
  return handle.IsValid() ? RemoveLeftoversIn(handle, LeftoverScope::FolderOnly) : 0;
}

bool IsOwnFolderOrMissing(const std::wstring& folder) {
  const std::wstring normalized = NormalizePath(folder);
  // The last component is looked up under its parent without following links, so a link at the
  // folder's own name gives Other and false.
  const EntryKind kind = QueryEntryBelow(GetParentFolder(normalized), GetFileNamePart(normalized));
  return kind == EntryKind::Folder || kind == EntryKind::Missing;
}

TreeSize MeasureTree(const std::wstring& folder) {
  TreeSize size;
  const FolderHandle handle = FolderHandle::Open(NormalizePath(folder));
  // A folder that cannot be opened gives zero bytes and zero files.
  if (handle.IsValid()) MeasureIn(handle, size);
  return size;
}

}  // namespace fw
