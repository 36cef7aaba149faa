#include "jobs/installed_record.h"

#include "archive/zip_reader.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/setting_lines.h"
#include "common/system_error.h"
#include "common/text.h"

namespace fw {
namespace {

// A record is a few hundred bytes; a large file at its place is not one.
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

bool IsMd5Text(const std::wstring& text) {
  return text.size() == 32 && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

// "package = KIND SIZE MD5 FILE": names from the server hold no blanks.
bool ParsePackage(const std::wstring& value, InstalledPackage& package) {
  const std::size_t a = value.find(L' ');
  const std::size_t b = a == std::wstring::npos ? a : value.find(L' ', a + 1);
  const std::size_t c = b == std::wstring::npos ? b : value.find(L' ', b + 1);
  if (c == std::wstring::npos) return false;
  package.kind = value.substr(0, a);
  const std::wstring size = value.substr(a + 1, b - a - 1);
  package.md5 = value.substr(b + 1, c - b - 1);
  package.fileName = value.substr(c + 1);
  if (size.empty() || size.size() > 19 || size.find_first_not_of(L"0123456789") != std::wstring::npos)
    return false;
  package.size = std::stoull(size);
  return !package.kind.empty() && !package.fileName.empty() &&
         package.fileName.find(L' ') == std::wstring::npos && (package.md5 == L"-" || IsMd5Text(package.md5));
}

}  // namespace

std::string FormatInstalledRecord(const InstalledRecord& record) {
  std::wstring text =
      L"# What Fetchwell installed in this folder; written at the end of every job. Do not edit.\n";
  text += L"product = " + record.product + L"\n";
  // A line without a value is not one: what is not known is left out.
  if (!record.version.empty()) text += L"version = " + record.version + L"\n";
  if (!record.versionKey.empty()) text += L"version_key = " + record.versionKey + L"\n";
  text += std::wstring(L"channel = ") + (record.beta ? L"beta" : L"stable") + L"\n";
  text += L"build = " + record.build + L"\n";
  if (!record.buildDate.empty()) text += L"build_date = " + record.buildDate + L"\n";
  for (const InstalledPackage& package : record.packages) {
    text +=
        FormatText(L"package = %s %llu %s %s\n", package.kind, static_cast<unsigned long long>(package.size),
                   package.md5.empty() ? L"-" : package.md5, package.fileName);
  }
  return WideToUtf8(text);
}

bool ParseInstalledRecord(std::string_view text, InstalledRecord& record, std::wstring& error) {
  record = InstalledRecord{};
  std::vector<SettingLine> lines;
  int errorLine = 0;
  if (!SplitSettingLines(text, lines, errorLine, error)) {
    if (errorLine > 0) error = FormatText(L"line %d: %s", errorLine, error);
    return false;
  }
  bool channelSeen = false;
  for (const SettingLine& line : lines) {
    const std::wstring& value = line.value;
    if (line.name == L"product") {
      record.product = value;
    } else if (line.name == L"version") {
      record.version = value;
    } else if (line.name == L"version_key") {
      record.versionKey = value;
    } else if (line.name == L"channel" && (value == L"stable" || value == L"beta")) {
      record.beta = value == L"beta";
      channelSeen = true;
    } else if (line.name == L"build") {
      record.build = value;
    } else if (line.name == L"build_date") {
      record.buildDate = value;
    } else if (line.name == L"package") {
      InstalledPackage package;
      if (!ParsePackage(value, package)) {
        error = FormatText(L"line %d: not a package", line.number);
        return false;
      }
      if (package.md5 == L"-") package.md5.clear();
      record.packages.push_back(std::move(package));
    } else {
      error = FormatText(L"line %d: not understood", line.number);
      return false;
    }
  }
  if (record.product.empty() || record.build.empty() || !channelSeen) {
    error = L"incomplete";
    return false;
  }
  return true;
}

bool ReadInstalledRecord(const std::wstring& folder, InstalledRecord& record, std::wstring& error) {
  error.clear();
  const std::wstring path = JoinPath(folder, kInstalledRecordName);
  if (!PathExists(path)) return false;
  std::string bytes;
  if (!ReadFileBytes(path, bytes) || bytes.size() > kMaxRecordBytes) {
    error = L"cannot read " + path;
    return false;
  }
  if (!ParseInstalledRecord(bytes, record, error)) {
    error = path + L": " + error;
    return false;
  }
  return true;
}

bool WriteInstalledRecord(const std::wstring& folder, const InstalledRecord& record, std::wstring& error) {
  const std::wstring path = JoinPath(folder, kInstalledRecordName);
  std::uint32_t code = 0;
  if (WriteFileReplacing(path, FormatInstalledRecord(record), 0644, code)) return true;
  error = L"Cannot write " + path + L" - " + SystemErrorText(code);
  return false;
}

bool ReadBackupRecord(const std::wstring& zipPath, InstalledRecord& record) {
  std::string bytes;
  std::wstring error;
  return ReadZipEntryBytes(zipPath, WideToUtf8(kInstalledRecordName), kMaxRecordBytes, bytes, error) &&
         ParseInstalledRecord(bytes, record, error);
}

std::wstring InstalledBuildKey(const InstalledRecord& record) {
  const std::wstring version = record.versionKey.empty() ? ToLower(record.version) : record.versionKey;
  return ToLower(record.product) + L"|" + version + (record.beta ? L"|beta|" : L"|stable|") + record.build;
}

std::wstring InstalledBuildText(const InstalledRecord& record) {
  // The day says enough to tell builds apart at a glance; the file name when there is none.
  const std::wstring build = record.buildDate.empty() ? record.build : record.buildDate.substr(0, 10);
  std::wstring text = (record.version.empty() ? record.versionKey : record.version) + L", build " + build;
  if (record.beta) text += L" (beta)";
  return EscapeControlCharacters(text);
}

InstalledRecord MakeInstalledRecord(const ProductInfo& product, const VersionInfo& version, bool beta,
                                    const BuildInfo& application,
                                    const std::vector<InstalledPackage>& others) {
  InstalledRecord record;
  record.product = product.id;
  record.version = version.label;
  record.versionKey = version.key;
  record.beta = beta;
  record.build = application.fileName;
  record.buildDate = application.dateLabel;
  record.packages.push_back({L"application", application.fileName, application.md5, application.size});
  record.packages.insert(record.packages.end(), others.begin(), others.end());
  return record;
}

}  // namespace fw
