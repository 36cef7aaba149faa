/*
 * Builds and parses the channel path of an application build, looks up and words revocations, and
 * decides rollout offers. A machine's draw is a BLAKE2b hash of its id and the build path, reduced
 * to kDraws slots, and IsOfferedAt compares it with the share scaled by kDrawsPerPercent. The same
 * id and path always give the same draw.
 */
#include "repo/release_policy.h"

#include <sodium.h>

#include <array>

#include "common/paths.h"
#include "common/text.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

// One hundred slots per percent, so a share of 25 covers the draws 0 to 2499.
constexpr unsigned kDrawsPerPercent = 100;
constexpr unsigned kDraws = kDrawsPerPercent * kFullShare;

}  // namespace

std::wstring ApplicationBuildPath(std::wstring_view product, std::wstring_view versionFolder, bool beta,
                                  std::wstring_view fileName) {
  std::wstring path(product);
  path += L"/app/";
  path += versionFolder;
  path += beta ? L"/beta/" : L"/main/";
  path += fileName;
  return path;
}

bool ParseApplicationBuildPath(std::wstring_view path, ApplicationBuildParts& parts) {
  std::vector<std::wstring_view> names;
  // Every slash splits, and empty names are kept, so a leading, trailing or doubled slash adds a
  // name and then fails the count of five.
  for (std::size_t start = 0;;) {
    const auto slash = path.find(L'/', start);
    // For the last name slash is npos, and slash - start wraps to a huge count, so substr takes
    // the rest of the path.
    names.push_back(path.substr(start, slash - start));
    if (slash == std::wstring_view::npos) break;
    start = slash + 1;
  }
  if (names.size() != 5 || names[1] != L"app" || (names[3] != L"main" && names[3] != L"beta")) return false;
  parts.product = names[0];
  parts.versionFolder = names[2];
  parts.beta = names[3] == L"beta";
  parts.fileName = names[4];
  return true;
}

bool IsApplicationBuildPath(std::wstring_view path, std::wstring_view product, std::wstring_view versionKey,
                            bool beta, std::wstring_view fileName) {
  // Only the version folder's letters may differ in case.
  ApplicationBuildParts parts;
  // Product, channel and file name must match exactly; only the version folder is compared after
  // lower-casing.
  return ParseApplicationBuildPath(path, parts) && parts.product == product && parts.beta == beta &&
         parts.fileName == fileName && ToLowerAscii(parts.versionFolder) == ToLowerAscii(versionKey);
}

const Revocation* FindRevocation(const std::vector<Revocation>& revocations, std::wstring_view path) {
  for (const Revocation& revocation : revocations) {
    if (revocation.path == path) return &revocation;
  }
  return nullptr;
}

std::wstring RevocationText(const Revocation& revocation) {
  std::wstring text = L"revoked: " + EscapeControlCharacters(revocation.reason);
  if (!revocation.replacement.empty())
    text += L"; use " + EscapeControlCharacters(GetFileNamePart(revocation.replacement)) + L" instead";
  return text;
}

unsigned RolloutDraw(std::string_view machineId, std::string_view buildPath) {
  std::string input(machineId);
  input += '\n';
  input += buildPath;
  std::array<unsigned char, 8> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  std::uint64_t value = 0;
  // The 8 hash bytes are read big-endian into a 64-bit value, which is then taken modulo kDraws.
  for (const unsigned char byte : hash) value = (value << 8) | byte;
  return static_cast<unsigned>(value % kDraws);
}

bool IsOfferedAt(unsigned draw, unsigned sharePercent, RolloutRank rank) {
  // Full share is tested before rank Last, so a Last machine still gets a build once its share is
  // full.
  if (sharePercent >= kFullShare || rank == RolloutRank::First) return true;
  if (rank == RolloutRank::Last) return false;
  // Raising the share only adds machines: a draw offered at 25 percent is still below the limit at
  // 40.
  return draw < sharePercent * kDrawsPerPercent;
}

}  // namespace fw
