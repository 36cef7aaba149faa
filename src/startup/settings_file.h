#pragma once
// The administrator's settings: one file of "name = value" lines that the
// window and fetchwell-cli both read at start. Linux keeps it in
// /etc/fetchwell/fetchwell.conf, Windows in the machine-wide
// %ProgramData%\Fetchwell\fetchwell.conf (every copy of the updater, also
// the one a job leaves in a program folder, reads the same file);
// FETCHWELL_CONFIG names another file. A file that is there but cannot be
// read or understood stops the program: a setting an administrator wrote
// is never silently ignored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/backups.h"
#include "net/http_client.h"
#include "repo/repo_types.h"

namespace fw {

struct AdminSettings {
  std::wstring path;                       // the file read; empty when there was none
  std::vector<std::wstring> servers;       // "server": base URLs, HTTPS only, in file order
  std::optional<ReleaseChannel> channel;   // "channel": stable or beta
  std::wstring version;                    // "version": the version jobs take by default ("V12")
  std::wstring build;                      // "build": the build they take by default (file name)
  std::optional<std::size_t> backupsKept;  // "keep_backups": a count, or kKeepAllBackups
  std::optional<bool> selfUpdate;          // "self_update": yes or no
  std::wstring proxy;                      // "proxy": "http://host:port", or "none" for direct
  std::optional<RolloutRank> rollout;      // "rollout": first, last or normal
};

// The file the settings come from: FETCHWELL_CONFIG when set (named is then
// true), else this platform's place.
std::wstring SettingsFilePath(bool& named);
// This platform's place for the file.
std::wstring DefaultSettingsFilePath();

// Reads the settings. A file at the platform's place that is not there
// means no settings; any other failure, and a file named by FETCHWELL_CONFIG
// that is not there, is false with error "PATH, line N: WHAT" (or "PATH: WHAT").
bool LoadSettings(AdminSettings& settings, std::wstring& error);
// The same from text already read; `path` names it in errors and in settings.path.
bool ParseSettings(std::string_view text, const std::wstring& path, AdminSettings& settings,
                   std::wstring& error);

// The run's log lines that say which settings apply and where they come
// from; empty when no file was read.
std::vector<std::wstring> SettingsReport(const AdminSettings& settings);

// The settings file's proxy given to the client: "none" goes direct, a URL
// is used for every request; nothing set leaves the system's choice.
void ApplyProxySetting(HttpClient& client, const AdminSettings& settings);

// The settings file's place in rollouts given to the client (normal when not set).
void ApplyRolloutSetting(HttpClient& client, const AdminSettings& settings);

// The backups to keep: the command line's count when given, else the
// settings', else the default.
std::size_t BackupsToKeep(const AdminSettings& settings, std::optional<std::size_t> commandLine);

// "keep_backups" and --keep-backups: a count from 1 to 1000, or "all".
std::optional<std::size_t> ParseBackupsKept(std::wstring_view text);

}  // namespace fw
