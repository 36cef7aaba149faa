/*
 * Turns an ApplyJournal into a line-per-record text file and back. Every path goes through Encode
 * on the way out and Decode on the way in. WriteJournal builds the whole text first and only then
 * checks the folder and writes it. ReadJournal accepts a file only when its first line is kMagic,
 * an "end" line was reached and a folder was named. A malformed package, updater or encoded value
 * stops the reading before "end", so such a journal is reported incomplete rather than obeyed in
 * part.
 */
#include "jobs/apply_journal.h"

#include <sstream>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "common/text.h"
#include "jobs/folder_lock.h"

namespace fw {
namespace {

// ReadJournal rejects any file whose first line is not exactly this text.
constexpr std::string_view kMagic = "fetchwell-apply-journal 1";

// Names may hold any byte but "/" and NUL; the journal is one record a line,
// so everything outside printable ASCII (and "%" itself) is percent-encoded.
std::string Encode(const std::wstring& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : WideToSystemBytes(text)) {
    // Only bytes 0x21..0x7E other than '%' stay as they are; the space is encoded too, so an
    // encoded path never splits a space-separated record. For example "a b" gives "a%20b" and the
    // raw byte 0xFF gives "%FF".
    if (c > 0x20 && c < 0x7F && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool Decode(std::string_view text, std::wstring& value) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // Two hex digits must follow the '%', so a text ending in "%4" or "%" is rejected.
    if (i + 2 >= text.size()) return false;
    int byte = 0;
    for (std::size_t k = 1; k <= 2; ++k) {
      const char h = text[i + k];
      // Only upper-case hex digits are accepted, as Encode writes them; "%ff" fails.
      const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (digit < 0) return false;
      byte = byte * 16 + digit;
    }
    bytes.push_back(static_cast<char>(byte));
    i += 2;
  }
  // SystemBytesToWide undoes WideToSystemBytes, so a name that is not valid UTF-8 comes back as
  // the same wide text it was written from.
  value = SystemBytesToWide(bytes);
  return true;
}

const char* KindName(JournalKind kind) {
  switch (kind) {
    case JournalKind::Update:
      return "update";
    case JournalKind::Install:
      return "install";
    case JournalKind::Restore:
      return "restore";
  }
  // Reached only for a value outside the enum, which is then written as an update.
  return "update";
}

const char* PhaseName(JournalPhase phase) {
  switch (phase) {
    case JournalPhase::Preparing:
      return "preparing";
    case JournalPhase::Applying:
      return "applying";
    case JournalPhase::Applied:
      return "applied";
  }
  return "preparing";
}

}  // namespace

constexpr std::wstring_view kJournalSuffix = L".journal";

std::wstring JournalPathForKey(const std::wstring& stateFolder, const std::wstring& key) {
  // For example, key "abc" gives <stateFolder>/journals/abc.journal.
  return JoinPath(JoinPath(stateFolder, L"journals"), key + std::wstring(kJournalSuffix));
}

std::wstring KeyOfJournalPath(const std::wstring& journalPath) {
  std::wstring name = GetFileNamePart(journalPath);
  // A name without the suffix is returned whole.
  if (name.ends_with(kJournalSuffix)) name.resize(name.size() - kJournalSuffix.size());
  return name;
}

std::vector<std::wstring> ListJournals(const std::wstring& stateFolder) {
  std::vector<std::wstring> journals;
  const std::wstring folder = JoinPath(stateFolder, L"journals");
  // The journals folder is Fetchwell's own: one that is a link (or anything
  // but a folder) is neither written through nor read.
  for (const std::wstring& name : ListOwnFolderNames(folder)) {
    if (name.ends_with(kJournalSuffix)) journals.push_back(JoinPath(folder, name));
  }
  return journals;
}

bool CheckJournalFolder(const std::wstring& journalPath, std::wstring& error) {
  const std::wstring folder = GetParentFolder(journalPath);
  if (IsOwnFolderOrMissing(folder)) return true;
  error = L"Cannot write the job's journal: " + folder + L" is not a folder of Fetchwell's own (a link?)";
  return false;
}

bool WriteJournal(const std::wstring& path, const ApplyJournal& journal, std::wstring& error) {
  std::string text;
  text += std::string(kMagic) + "\n";
  text += std::string("kind ") + KindName(journal.kind) + "\n";
  text += std::string("phase ") + PhaseName(journal.phase) + "\n";
  text += "folder " + Encode(journal.folder) + "\n";
  text += std::string("existed ") + (journal.folderExisted ? "1" : "0") + "\n";
  if (!journal.backupFolder.empty()) text += "backup-folder " + Encode(journal.backupFolder) + "\n";
  if (!journal.backupPath.empty()) text += "backup " + Encode(journal.backupPath) + "\n";
  for (const JournalPackage& package : journal.packages) {
    text += "package " + std::to_string(package.size) + " " + std::to_string(package.modifiedTime) + " " +
            Encode(package.path) + "\n";
  }
  if (!journal.updaterSource.empty()) {
    text += "updater " + std::to_string(journal.updaterSize) + " " +
            std::to_string(journal.updaterModifiedTime) + " " + Encode(journal.updaterSource) + "\n";
  }
  for (const std::wstring& name : journal.replacedFiles) text += "replaced " + Encode(name) + "\n";
  for (const std::wstring& name : journal.createdFiles) text += "created " + Encode(name) + "\n";
  for (const std::wstring& name : journal.createdFolders) text += "created-folder " + Encode(name) + "\n";
  for (const std::wstring& name : journal.stagedFiles) text += "staged " + Encode(name) + "\n";
  text += "end\n";  // a journal without it was never finished

  // The check comes before CreateFolderTree, so nothing is created through a journals folder that
  // is a link.
  if (!CheckJournalFolder(path, error)) return false;
  CreateFolderTree(GetParentFolder(path));
  std::uint32_t code = 0;
  // Mode 0600 keeps the journal readable by the user alone.
  if (!WriteFileReplacing(path, text, 0600, code)) {
    error = L"Cannot write the job's journal: " + path + L" - " + SystemErrorText(code);
    return false;
  }
  return true;
}

bool ReadJournal(const std::wstring& path, ApplyJournal& journal, std::wstring& error) {
  std::string text;
  if (!ReadFileBytes(path, text)) {
    error = L"No journal";
    return false;
  }
  // The journal is reset only once the file has been read, so fields missing from the file take
  // their defaults. When there is no file, the caller's journal is left as it was.
  journal = ApplyJournal{};
  std::istringstream lines(text);
  std::string line;
  bool ended = false;
  if (!std::getline(lines, line) || line != kMagic) {
    error = L"Not a journal: " + path;
    return false;
  }
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    // A line without a space is all key, with an empty rest; "end" is matched that way.
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::wstring value;
    if (key == "end") {
      ended = true;
      break;
    }
    if (key == "kind") {
      // An unknown kind reads as Update. In the same way, an unknown phase below reads as
      // Preparing, and any "existed" value other than "1" reads as false.
      journal.kind = rest == "install"   ? JournalKind::Install
                     : rest == "restore" ? JournalKind::Restore
                                         : JournalKind::Update;
    } else if (key == "phase") {
      journal.phase = rest == "applied"    ? JournalPhase::Applied
                      : rest == "applying" ? JournalPhase::Applying
                                           : JournalPhase::Preparing;
    } else if (key == "existed") {
      journal.folderExisted = rest == "1";
    } else if (key == "package") {
      JournalPackage package;
      std::istringstream fields(rest);
      std::string encodedPath;
      // The size and time are read as decimal numbers, then the encoded path. Because Encode never
      // writes a space, the path is read whole. A failure leaves ended false, so the whole journal
      // counts as incomplete.
      if (!(fields >> package.size >> package.modifiedTime >> encodedPath) ||
          !Decode(encodedPath, package.path)) {
        break;
      }
      journal.packages.push_back(package);
    } else if (key == "updater") {
      std::istringstream fields(rest);
      std::string encodedPath;
      if (!(fields >> journal.updaterSize >> journal.updaterModifiedTime >> encodedPath) ||
          !Decode(encodedPath, journal.updaterSource)) {
        break;
      }
    } else if (!Decode(rest, value)) {
      break;
    } else if (key == "folder") {
      journal.folder = value;
    } else if (key == "backup") {
      journal.backupPath = value;
    } else if (key == "backup-folder") {
      journal.backupFolder = value;
    } else if (key == "replaced") {
      journal.replacedFiles.push_back(value);
    } else if (key == "created") {
      journal.createdFiles.push_back(value);
    } else if (key == "created-folder") {
      journal.createdFolders.push_back(value);
    } else if (key == "staged") {
      journal.stagedFiles.push_back(value);
    }
  }
  // A journal without "end" was cut off or broke off at a bad record. One without a folder has
  // nothing to settle.
  if (!ended || journal.folder.empty()) {
    error = L"Incomplete journal: " + path;
    return false;
  }
  return true;
}

void RemoveJournal(const std::wstring& path) { RemoveFile(path); }

std::wstring SetJournalAside(const std::wstring& path) {
  // The aside path is returned even when the rename failed and the journal was removed instead.
  const std::wstring aside = path + L".rejected";
  std::uint32_t code = 0;
  if (!RenameReplacing(path, aside, code)) RemoveFile(path);  // never obeyed again, either way
  return aside;
}

bool IsJournalNameBelowFolder(std::wstring_view name) {
  // Absolute names and names holding NUL are refused before any component is looked at.
  if (name.empty() || name.front() == L'/' || name.find(L'\0') != std::wstring_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find(L'/', start);
    const std::wstring_view part =
        name.substr(start, end == std::wstring_view::npos ? name.size() - start : end - start);
    // For example "a//b" has an empty component and "a/../b" a ".." one, and both are refused.
    // "bin/app" passes.
    if (part.empty() || part == L"." || part == L".." ||
        part.find(kPathSeparator) != std::wstring_view::npos) {
      return false;  // on Windows "\\" would be a separator of its own
    }
    if (end == std::wstring_view::npos) return true;
    start = end + 1;
  }
}

void RemoveEmptyStateFolders(const std::wstring& stateFolder) {
  // Each folder goes only when it is empty, so a folder holding a live journal or lock stays.
  RemoveEmptyFolderBelow(stateFolder, L"journals");
  RemoveEmptyFolderBelow(stateFolder, L"locks");
}

}  // namespace fw
