/*
 * Provides the fixed product list, the version record made from one parsed version folder, and the
 * host part of a base URL used to open error lines; each call works only on its arguments and
 * keeps no shared state.
 */
#include "repo/product_table.h"

#include "common/paths.h"
#include "common/text.h"

namespace fw {

std::vector<ProductInfo> BuildProductTable() {
  return {
      ProductInfo{L"Quarrix", L"Quarrix Designer", std::wstring(L"Quarrix") + kExecutableSuffix, {}},
      ProductInfo{L"Tovenly", L"Tovenly", std::wstring(L"Tovenly") + kExecutableSuffix, {}},
  };
}

VersionInfo MakeVersionInfo(const ProductInfo& product, const std::wstring& folderName, int versionNumber,
                            bool trailingUnderscore) {
  VersionInfo version;
  // The key is the folder name lower-cased, while the label comes only from the number, so a
  // folder spelled "v12" gets key "v12" and label "V12".
  version.key = ToLower(folderName);
  version.label = FormatText(L"V%d", versionNumber);
  version.folder = folderName;
  version.path = product.id + L"/" + folderName;
  version.available = !trailingUnderscore;
  return version;
}

std::wstring HostOfUrl(std::wstring_view url) {
  std::size_t start = 0;
  if (url.size() >= 3) {
    if (const auto scheme = url.find(L"://"); scheme != std::wstring_view::npos) start = scheme + 3;
  }
  const auto end = url.find(L'/', start);
  return std::wstring(
      url.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
}

}  // namespace fw
