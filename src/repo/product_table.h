#pragma once
// The products Fetchwell knows and the host part of server URLs. Pure
// functions, safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "repo/repo_types.h"

namespace fw {

// Quarrix ("Quarrix Designer") and Tovenly, in this order, with empty version lists.
std::vector<ProductInfo> BuildProductTable();

// The record for one version folder; trailingUnderscore marks a version that
// is announced but not yet published.
VersionInfo MakeVersionInfo(const ProductInfo& product, const std::wstring& folderName, int versionNumber,
                            bool trailingUnderscore);

// Host (with port) of a base URL: the text behind "://" up to the next "/";
// without "://" the text up to the first "/". Starts every per-server error line.
std::wstring HostOfUrl(std::wstring_view url);

}  // namespace fw
