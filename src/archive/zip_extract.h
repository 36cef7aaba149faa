#pragma once
// Private to the archive library: writing entries into folders opened one
// component at a time, so that no link below the target folder is ever
// followed. An entry is first staged (written and
// checked under a temporary name in its folder) and then published (put in
// place of whatever stood at its name), so that an extraction can stage on
// several threads and still publish in the archive's order.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_reader.h"

namespace fw {
class StreamingDigest;
}

namespace fw::zipdetail {

// A folder opened below an extraction's target without following a link;
// each system defines it in its own private header (zip_handles_*.h).
struct Folder;
using FolderPtr = std::shared_ptr<const Folder>;

// The system's code for "is a folder": an entry whose name leaves no file name.
std::uint32_t IsAFolderCode();

// The path an entry's converted name ("/" between folders) takes below the
// target folder, with the platform's separator, as texts show it.
std::wstring EntryTargetPath(const std::wstring& targetFolder, const std::wstring& name);

// Splits an entry name at "/" and drops empty and "." components.
std::vector<std::string> SplitEntryPath(std::string_view utf8Name);

// Opens the folder reached from root through the first `count` components,
// creating missing ones when `create` is set; *firstCreated (when given)
// receives the number of components that existed before (count when none
// was made). A component that is a link or not a folder fails (null, with
// the system's last error set).
FolderPtr OpenFolderBelow(const Folder& root, const std::vector<std::string>& components, std::size_t count,
                          bool create, std::size_t* firstCreated = nullptr);

// Gives the folder reached through the components (no link followed) the
// permission bits `mode`; false when it cannot.
bool SetFolderMode(const Folder& root, const std::vector<std::string>& components, unsigned mode);

// Removes, deepest first, the folders components[firstCreated .. count) below
// root that are empty: the ones a failed extraction made for nothing.
void RemoveEmptyFolders(const Folder& root, const std::vector<std::string>& components,
                        std::size_t firstCreated, std::size_t count);

// The permission bits an entry may give a file or folder under the policy
// (see ModePolicy).
unsigned PermittedModeBits(ModePolicy modes);

// The mode of a file whose entry stores none, from its first bytes:
// executable for a program or a script.
unsigned DefaultEntryMode(const char* head, std::size_t length);

// Creates the target folder of an extraction and opens it; null on failure.
FolderPtr OpenTargetFolder(const std::wstring& folder);

// Opens the folder at a path the caller chose, following links in it; null
// with the system's last error set when it is no folder.
FolderPtr OpenFolderFollowing(const std::wstring& path);

// A file name as the system's calls in a Folder take it.
std::string NativeName(const std::wstring& name);

// A new file written under a temporary name inside a folder; each system
// defines it. Every failure leaves the system's last error set.
class StagedFile {
 public:
  StagedFile();
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates name inside dir for writing; nameTaken is set when something
  // stands at the name already.
  bool Create(const Folder& dir, const std::string& name, bool& nameTaken);
  bool Write(const char* data, std::size_t length);
  // Gives the file the entry's time and the mode its content calls for (as
  // far as the system keeps either), puts it on its way to the disk and
  // closes it; the file stays under its temporary name.
  bool Finish(const ZipEntryInfo& entry, unsigned mode, unsigned permittedModeBits);
  // Closes and removes the file.
  void Remove();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes the entry's content to a fresh temporary name inside dir: length
// bounded by the declared size, CRC checked, mode and time set. With digest,
// the bytes written are fed to it. On failure ("Failed to extract: " +
// displayPath + " - " + reason) nothing of it stays.
ExtractResult StageEntry(ZipReader& reader, const ZipEntryInfo& entry, const Folder& dir,
                         const std::wstring& displayPath, std::wstring& error, unsigned permittedModeBits,
                         std::string& temporaryName, StreamingDigest* digest = nullptr);

// Puts the staged file in place of leafName inside dir in one step (a
// running program keeps its old file). InUse when the system refuses to
// replace the file. The staged name is gone afterwards, except that a file
// replaced by exchange is left under it (replacedLeft set) for the caller to
// remove with DiscardStaged, when it suits it.
ExtractResult PublishStaged(const Folder& dir, const std::string& temporaryName, const std::string& leafName,
                            const std::wstring& displayPath, std::wstring& error, bool& replacedLeft);

// Removes a staged file that will not be published, or a replaced one.
void DiscardStaged(const Folder& dir, const std::string& temporaryName);

// StageEntry then PublishStaged.
ExtractResult WriteEntryAt(ZipReader& reader, const ZipEntryInfo& entry, const Folder& dir,
                           const std::string& leafName, const std::wstring& displayPath, std::wstring& error,
                           unsigned permittedModeBits, StreamingDigest* digest = nullptr);

// Reads up to head.size() bytes from the start of the file at path into
// head (got says how many); false, with the system's last error set, when
// the file cannot be opened.
bool ReadFileHead(const std::wstring& path, std::span<unsigned char> head, std::size_t& got);

// Opens reader on the archive in file (size bytes) through a windowed
// source; the libzip error code on failure.
int OpenArchiveOnFile(std::shared_ptr<const ArchiveFile> file, std::uint64_t size, ZipReader& reader);

// A second reader of the archive that reader has open, through the same
// open file (a thread of its own can use it). False when it cannot be made.
bool OpenSharedReader(const ZipReader& reader, ZipReader& shared);

}  // namespace fw::zipdetail
