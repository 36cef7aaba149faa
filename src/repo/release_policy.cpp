#include "repo/release_policy.h"

#include <sodium.h>

#include <array>

#include "common/paths.h"
#include "common/text.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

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

bool IsApplicationBuildPath(std::wstring_view path, std::wstring_view product, std::wstring_view versionKey,
                            bool beta, std::wstring_view fileName) {
  const std::wstring expected = ApplicationBuildPath(product, versionKey, beta, fileName);
  if (path.size() != expected.size()) return false;
  // Only the version folder's letters may differ in case.
  const std::size_t folderStart = product.size() + 5;
  const std::size_t folderEnd = folderStart + versionKey.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool inFolder = i >= folderStart && i < folderEnd;
    const wchar_t a = path[i];
    const wchar_t b = expected[i];
    if (a != b && !(inFolder && FoldAscii(a) == FoldAscii(b))) return false;
  }
  return true;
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
  for (const unsigned char byte : hash) value = (value << 8) | byte;
  return static_cast<unsigned>(value % kDraws);
}

bool IsOfferedAt(unsigned draw, unsigned sharePercent, RolloutRank rank) {
  if (sharePercent >= kFullShare || rank == RolloutRank::First) return true;
  if (rank == RolloutRank::Last) return false;
  return draw < sharePercent * kDrawsPerPercent;
}

}  // namespace fw
