#pragma once
// Private to common: an open folder listed without following links, on which
// the tree walks of folder_tree.cpp are written once for every system.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fw {

enum class ListedKind { File, Folder, Other };  // Other: a link or special file, never entered

struct ListedEntry {
  std::wstring name;
  ListedKind kind = ListedKind::Other;
  std::uint64_t size = 0;  // a file's
};

class FolderHandle {
 public:
  FolderHandle();
  ~FolderHandle();
  FolderHandle(FolderHandle&&) noexcept;
  FolderHandle& operator=(FolderHandle&&) noexcept;

  // Opens the folder at path; the folder itself may be reached through a
  // link. Invalid when it cannot be opened.
  static FolderHandle Open(const std::wstring& path);
  // Opens the folder at path only when it is no link itself.
  static FolderHandle OpenNoFollow(const std::wstring& path);
  bool IsValid() const;

  // The entries (not "." and ".."), in no particular order, each told apart
  // without following a link; one gone while listed is left out. Empty when
  // the folder cannot be listed.
  std::vector<ListedEntry> List() const;
  // The names alone, as List gives them, with no look at each entry.
  std::vector<std::wstring> Names() const;
  // The listed folder, not following a link; invalid when it cannot be opened.
  FolderHandle OpenChild(const ListedEntry& entry) const;
  // Lets the owner list and change the listed folder, so that it can be emptied.
  void MakeEmptiable(const ListedEntry& entry) const;
  // Removes the listed file (a read-only one too), link (itself) or empty
  // folder; false when it cannot.
  bool RemoveEntry(const ListedEntry& entry) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Removes everything inside the open folder, entering no link; entries that
// resist are passed over.
void EmptyOpenFolder(const FolderHandle& folder);

}  // namespace fw
