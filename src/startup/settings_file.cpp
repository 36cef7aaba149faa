/*
 * Reads the administrator's settings file into AdminSettings and turns its values into client
 * settings and log lines. LoadSettings finds the file, reads its bytes and checks their size, then
 * ParseSettings splits them into lines and hands each one to ApplySetting, which validates one
 * name and its value. The first error stops the parse and names the file path and line.
 * SettingsReport, the Apply functions and BackupsToKeep read the result afterwards.
 */
#include "startup/settings_file.h"

#include <map>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/setting_lines.h"
#include "common/text.h"
#include "startup/servers.h"
#include "startup/trusted_keys.h"

namespace fw {
namespace {

// A settings file is a few lines; anything far larger is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Matches in any letter case; for an unknown word, `result` is left as it was and false is
// returned.
bool ParseYesNo(const std::wstring& value, bool& result) {
  const std::wstring lower = ToLower(value);
  if (lower == L"yes") {
    result = true;
  } else if (lower == L"no") {
    result = false;
  } else {
    return false;
  }
  return true;
}

// "http://host:port" or "https://host:port" with no user name or password:
// a secret in this file would end up in every log that names the proxy.
bool CheckProxy(const std::wstring& value, std::wstring& why) {
  const std::wstring lower = ToLower(value);
  if (lower == L"none") return true;
  std::size_t start = 0;
  if (lower.starts_with(L"http://")) {
    start = 7;
  } else if (lower.starts_with(L"https://")) {
    start = 8;
  } else {
    why = L"the proxy must be \"none\" or start with http:// or https://: " + value;
    return false;
  }
  const std::wstring authority = value.substr(start, value.find(L'/', start) - start);
  if (authority.find(L'@') != std::wstring::npos) {
    why = L"a proxy with a user name or password cannot be set here (it would appear in the log)";
    return false;
  }
  if (authority.empty() || authority.find_first_of(L" \t") != std::wstring::npos) {
    why = L"the proxy names no host: " + value;
    return false;
  }
  return true;
}

// Applies one line; false with `why` when its name or value is not understood.
bool ApplySetting(const SettingLine& line, AdminSettings& settings, std::wstring& why) {
  // Setting names match in any letter case; values keep their case except where they are lowered
  // for comparison.
  const std::wstring name = ToLower(line.name);
  const std::wstring& value = line.value;
  if (name == L"server") {
    std::wstring url;
    if (!CheckServerText(value, url, why)) return false;
    // Each server line adds one more URL; ParseSettings lets this name repeat.
    settings.servers.push_back(url);
  } else if (name == L"channel") {
    const std::wstring lower = ToLower(value);
    if (lower != L"stable" && lower != L"beta") {
      why = L"channel must be stable or beta, not " + value;
      return false;
    }
    // Stored from the lowered value, so "Beta" and "BETA" both give Beta.
    settings.channel = lower == L"beta" ? ReleaseChannel::Beta : ReleaseChannel::Stable;
  } else if (name == L"version") {
    settings.version = value;
  } else if (name == L"build") {
    settings.build = value;
  } else if (name == L"keep_backups") {
    settings.backupsKept = ParseBackupsKept(value);
    if (!settings.backupsKept) {
      why = L"keep_backups must be a number from 1 to 1000, or all, not " + value;
      return false;
    }
  } else if (name == L"self_update") {
    bool allowed = true;
    if (!ParseYesNo(value, allowed)) {
      why = L"self_update must be yes or no, not " + value;
      return false;
    }
    settings.selfUpdate = allowed;
  } else if (name == L"proxy") {
    if (!CheckProxy(value, why)) return false;
    settings.proxy = value;
  } else if (name == L"rollout") {
    const std::wstring lower = ToLower(value);
    if (lower != L"first" && lower != L"last" && lower != L"normal") {
      why = L"rollout must be first, last or normal, not " + value;
      return false;
    }
    // Any letter case is accepted here too; the check above has already narrowed the value, so
    // anything other than first or last is normal.
    settings.rollout = lower == L"first"  ? RolloutRank::First
                       : lower == L"last" ? RolloutRank::Last
                                          : RolloutRank::Normal;
  } else if (name == L"trusted_key") {
    // Release keys live as files in the system's key folder, where the
    // installer or the administrator puts them; a line here would be a
    // second place that could disagree with it.
    why = L"trusted_key cannot be set here: put the release key (a minisign .pub file) into " +
          SystemTrustedKeyFolder() +
          L", or name it with -trusted_key= (window) or --trusted-key (fetchwell-cli)";
    // Always refused, whatever the value, with the places where a key can be given instead.
    return false;
  } else {
    why = L"unknown setting \"" + line.name + L"\"";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> ParseBackupsKept(std::wstring_view text) {
  const std::wstring value = Trim(text);
  if (EqualsIgnoringCase(value, L"all")) return kKeepAllBackups;
  // Allowing at most four digits keeps std::stoul within range and rules out signs and blanks;
  // "0007" passes and gives 7, which the range check then accepts.
  if (value.empty() || value.size() > 4 || value.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return std::nullopt;
  }
  const std::size_t count = std::stoul(value);
  // Both "0" and "5000" end here as not understood.
  if (count < 1 || count > 1000) return std::nullopt;
  return count;
}

std::wstring SettingsFilePath(bool& named) {
  const std::wstring fromEnvironment = GetEnvironmentText("FETCHWELL_CONFIG");
  // A variable that is set but empty counts as not named, so the platform's place is used.
  named = !fromEnvironment.empty();
  return named ? fromEnvironment : DefaultSettingsFilePath();
}

bool ParseSettings(std::string_view text, const std::wstring& path, AdminSettings& settings,
                   std::wstring& error) {
  // Reset first, so that a failed parse leaves no values from an earlier call.
  settings = AdminSettings{};
  settings.path = path;
  std::vector<SettingLine> lines;
  int errorLine = 0;
  std::wstring why;
  if (!SplitSettingLines(text, lines, errorLine, why)) {
    // A line number of 0 means the splitter blamed no particular line, so only the path comes
    // before the reason.
    error = errorLine > 0 ? FormatText(L"%s, line %d: %s", path, errorLine, why) : path + L": " + why;
    return false;
  }
  std::map<std::wstring, int> seenAt;  // a setting given twice is a mistake, not a choice
  for (const SettingLine& line : lines) {
    const std::wstring name = ToLower(line.name);
    if (name != L"server") {
      if (const auto it = seenAt.find(name); it != seenAt.end()) {
        error = FormatText(L"%s, line %d: %s is set twice (first on line %d)", path, line.number, line.name,
                           it->second);
        return false;
      }
      seenAt.emplace(name, line.number);
    }
    if (!ApplySetting(line, settings, why)) {
      error = FormatText(L"%s, line %d: %s", path, line.number, why);
      return false;
    }
  }
  return true;
}

bool LoadSettings(AdminSettings& settings, std::wstring& error) {
  settings = AdminSettings{};
  bool named = false;
  const std::wstring path = SettingsFilePath(named);
  // An empty path (no platform place found) or a missing default file means no settings, and the
  // result is true.
  if (path.empty() || (!named && !PathExists(path))) return true;
  if (named && !PathExists(path)) {
    error = path + L" (named by FETCHWELL_CONFIG): the settings file is not there";
    return false;
  }
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    error = path +
            L": the settings file cannot be read (it must be a regular file, not a link, readable "
            L"by this user)";
    return false;
  }
  // Checked after reading: a file over 1 MiB is refused before parsing.
  if (bytes.size() > kMaxSettingsBytes) {
    error = path + L": too large for a settings file";
    return false;
  }
  return ParseSettings(bytes, path, settings, error);
}

std::vector<std::wstring> SettingsReport(const AdminSettings& settings) {
  // When no file was read there are no lines at all, not even the heading.
  if (settings.path.empty()) return {};
  std::vector<std::wstring> lines{L"Settings: " + EscapeControlCharacters(settings.path)};
  for (const std::wstring& server : settings.servers) lines.push_back(L"  server " + server);
  if (settings.channel) {
    lines.push_back(settings.channel == ReleaseChannel::Beta ? L"  channel beta" : L"  channel stable");
  }
  // A value may hold a tab (the reader allows it as a blank); the log shows it escaped.
  if (!settings.version.empty()) lines.push_back(L"  version " + EscapeControlCharacters(settings.version));
  if (!settings.build.empty()) lines.push_back(L"  build " + EscapeControlCharacters(settings.build));
  if (settings.backupsKept) {
    lines.push_back(*settings.backupsKept == kKeepAllBackups
                        ? std::wstring(L"  keep_backups all")
                        : FormatText(L"  keep_backups %zu", *settings.backupsKept));
  }
  if (settings.selfUpdate) lines.push_back(*settings.selfUpdate ? L"  self_update yes" : L"  self_update no");
  if (!settings.proxy.empty()) lines.push_back(L"  proxy " + EscapeControlCharacters(settings.proxy));
  if (settings.rollout) {
    lines.push_back(settings.rollout == RolloutRank::First  ? L"  rollout first"
                    : settings.rollout == RolloutRank::Last ? L"  rollout last"
                                                            : L"  rollout normal");
  }
  // Only the heading was added, so the file held no setting.
  if (lines.size() == 1) lines.front() += L" (no settings)";
  return lines;
}

void ApplyProxySetting(HttpClient& client, const AdminSettings& settings) {
  if (settings.proxy.empty()) return;
  const std::wstring source = L"the settings file " + settings.path;
  // "none" in any letter case is passed on as an empty proxy for a direct connection; the source
  // text names the file.
  client.SetFixedProxy(EqualsIgnoringCase(settings.proxy, L"none") ? std::wstring() : settings.proxy, source);
}

void ApplyRolloutSetting(HttpClient& client, const AdminSettings& settings) {
  // Called even without a rollout line, so that the client is set to Normal in that case.
  client.SetRolloutRank(settings.rollout.value_or(RolloutRank::Normal));
}

std::size_t BackupsToKeep(const AdminSettings& settings, std::optional<std::size_t> commandLine) {
  if (commandLine) return *commandLine;
  // Example: with no command-line count and keep_backups all, the result is kKeepAllBackups; with
  // neither given, it is kDefaultBackupsKept.
  return settings.backupsKept.value_or(kDefaultBackupsKept);
}

}  // namespace fw
