/*
 * Builds the list of release keys the HTTP client trusts. It reads built-in key lines first, then
 * *.pub files from the system folder sorted by name, then the files given on the command line.
 * Each text goes through ParsePublicKey. A key equal to one already held is dropped, so its first
 * source stays recorded. The first unreadable or unparseable key stops loading, with an error
 * naming its source.
 */
#include "startup/trusted_keys.h"

#include <algorithm>

#include "common/file_write.h"
#include "common/folder_tree.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_root.h"
#include "startup/built_in_keys.h"

namespace fw {
namespace {

bool AddKey(std::vector<TrustedKey>& keys, const std::string& text, const std::wstring& source,
            std::wstring& error) {
  TrustedKey trusted;
  std::string why;
  if (!ParsePublicKey(text, trusted.key, why)) {
    error = L"Trusted key " + source + L": " + Utf8ToWide(why);
    return false;
  }
  trusted.source = source;
  // Duplicates must match on both keyId and key bytes, so the same id with different bytes is kept
  // as a separate entry.
  const bool known = std::any_of(keys.begin(), keys.end(), [&](const TrustedKey& key) {
    return key.key.keyId == trusted.key.keyId && key.key.key == trusted.key.key;
  });
  if (!known) keys.push_back(std::move(trusted));
  return true;
}

bool AddKeyFile(std::vector<TrustedKey>& keys, const std::wstring& path, std::wstring& error) {
  std::string text;
  if (!ReadFileBytes(path, text)) {
    error = L"Trusted key " + path + L": cannot be read";
    return false;
  }
  return AddKey(keys, text, path, error);
}

}  // namespace

bool LoadTrustedKeys(const std::vector<std::wstring>& keyFiles, const std::wstring& systemFolder,
                     std::vector<TrustedKey>& keys, std::wstring& error) {
  keys.clear();
  for (const char* line : kBuiltInKeyLines) {
    // Null entries in the built-in table are skipped rather than parsed.
    if (line && !AddKey(keys, line, L"built in", error)) return false;
  }
  if (!systemFolder.empty()) {
    std::vector<std::wstring> names = ListFolderNames(systemFolder);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // The size test passes over a file named just ".pub".
      if (name.size() > 4 && name.ends_with(L".pub") &&
          !AddKeyFile(keys, JoinPath(systemFolder, name), error))
        return false;
    }
  }
  for (const auto& file : keyFiles) {
    if (!AddKeyFile(keys, file, error)) return false;
  }
  return true;
}

bool ConfigureReleaseTrust(HttpClient& client, const std::vector<std::wstring>& keyFiles,
                           ReleaseReportFn report, std::wstring& error) {
  ReleaseTrust trust;
  const bool loaded = LoadTrustedKeys(keyFiles, SystemTrustedKeyFolder(), trust.keys, error);
  // The trust is installed even on failure, with the error stored for later checks and with
  // whatever keys loaded before the failing one.
  if (!loaded) trust.keyError = error;
  trust.stateFolder = GetUserStateFolder();
  trust.formerStateFolder = GetStateRoot();
  client.SetReleaseTrust(std::move(trust));
  client.SetReleaseReport(std::move(report));
  return loaded;
}

}  // namespace fw
