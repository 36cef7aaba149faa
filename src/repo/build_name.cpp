#include "repo/build_name.h"

#include <regex>

namespace fw {
namespace {

// Compiled once (thread-safe static initialisation) and only read afterwards.
const std::wregex& BuildNamePattern() {
  static const std::wregex pattern(LR"(^(.*?)[-_]?(\d{8})(?:[-_](\d{6}))?(?:[-_](.*))?$)",
                                   std::regex_constants::ECMAScript);
  return pattern;
}

}  // namespace

BuildInfo ParseBuildName(const std::wstring& folderPath, const std::wstring& fileName) {
  BuildInfo build;
  build.path = folderPath + L"/" + fileName;
  build.fileName = fileName;
  const auto dot = fileName.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);

  std::wsmatch match;
  if (!std::regex_match(stem, match, BuildNamePattern())) {
    build.name = stem;
    return build;
  }
  build.name = match[1].str();
  while (!build.name.empty() && (build.name.back() == L'-' || build.name.back() == L'_'))
    build.name.pop_back();

  const std::wstring date = match[2].str();
  build.dateLabel = date.substr(0, 4) + L"-" + date.substr(4, 2) + L"-" + date.substr(6, 2);
  if (match[3].matched) {
    const std::wstring time = match[3].str();
    build.dateLabel += L" " + time.substr(0, 2) + L":" + time.substr(2, 2) + L":" + time.substr(4, 2);
  }
  build.suffix = match[4].str();
  for (auto& c : build.suffix) {
    if (c == L'_') c = L' ';
  }
  return build;
}

}  // namespace fw
