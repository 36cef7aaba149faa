#pragma once
// Writing one entry of a package beside its target while the entry's stored
// bytes still arrive from the network: inflated, checked against its length,
// CRC and SHA-256, and given the mode and time extraction gives it, under a
// temporary name in the folder it belongs in. Putting it in place is left
// to the extraction (ExtractOptions::staged), so that at the install step
// only a rename remains for it. Nothing is created on the way: an entry
// whose folder does not stand there yet is not staged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fw {

// What staging needs to know of an entry (from the central directory and
// the manifest).
struct StagedEntryFacts {
  std::wstring name;  // converted, "/" between folders
  std::uint16_t method = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::int64_t modifiedTime = 0;
  std::optional<unsigned> unixMode;
  std::string sha256;  // lower-case hex of the content
};

// Whether an entry stored this way can be staged as it arrives.
bool CanStageMethod(std::uint16_t method, std::uint16_t flags);

class EntryStager {
 public:
  explicit EntryStager(std::wstring targetFolder);
  ~EntryStager();
  EntryStager(const EntryStager&) = delete;
  EntryStager& operator=(const EntryStager&) = delete;

  // Creates temporaryName in the entry's folder below the target, reached
  // without following a link. False with the reason when it cannot.
  bool Begin(const StagedEntryFacts& entry, const std::string& temporaryName, std::wstring& error);
  // The next bytes of the entry's span in the package: its local header,
  // its stored data, and whatever follows the data up to the next entry.
  bool Feed(const char* data, std::size_t size, std::wstring& error);
  // Every byte of the span is in: checks length, CRC and SHA-256, sets the
  // mode and time, closes the file (which stays under its temporary name).
  // On false the file is removed.
  bool End(std::wstring& error);
  // Removes the file being written, if any.
  void Abort();

 private:
  struct State;
  std::wstring targetFolder_;
  std::unique_ptr<State> state_;
};

}  // namespace fw
