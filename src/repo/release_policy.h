#pragma once
// What a signed release says about its builds beyond their bytes: which are
// revoked, why and what to take instead, and to what share of machines each
// is offered. A repository used unsigned has none of it. Plain values, safe
// to copy between threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A build the signed release revokes: never offered, never installed,
// never the base of a download of changed entries.
struct Revocation {
  std::wstring path;         // below /ApplicationUpdate/ ("Quarrix/app/V12/main/Quarrix_2026-12-10.zip")
  std::wstring reason;       // the publisher's words
  std::wstring replacement;  // the path of the build to take instead; empty: none named
};

// Where the settings file puts this machine in every rollout.
enum class RolloutRank {
  Normal,  // offered when its draw falls within the share
  First,   // offered every build at any share
  Last,    // offered a build only once it reaches every machine
};

// The path below /ApplicationUpdate/ of an application build on a channel:
// "PRODUCT/app/VERSION/main|beta/FILE".
std::wstring ApplicationBuildPath(std::wstring_view product, std::wstring_view versionFolder, bool beta,
                                  std::wstring_view fileName);
// The parts of such a path; false for any other path.
struct ApplicationBuildParts {
  std::wstring product, versionFolder, fileName;
  bool beta = false;
};
bool ParseApplicationBuildPath(std::wstring_view path, ApplicationBuildParts& parts);
// Whether path is that application build; letter case is ignored in the
// version folder, as an installation record keeps it in lower case.
bool IsApplicationBuildPath(std::wstring_view path, std::wstring_view product, std::wstring_view versionKey,
                            bool beta, std::wstring_view fileName);

// The revocation of path, or null.
const Revocation* FindRevocation(const std::vector<Revocation>& revocations, std::wstring_view path);

// "revoked: REASON; use FILE instead" for the log, a refusal and the lists.
std::wstring RevocationText(const Revocation& revocation);

// This machine's place in a build's rollout: 0 to 9999 from a hash of its id
// and the build's path, so that each build draws its own machines and one
// machine's draw never changes.
unsigned RolloutDraw(std::string_view machineId, std::string_view buildPath);
// Whether a build at sharePercent is offered to a machine of that draw and rank.
bool IsOfferedAt(unsigned draw, unsigned sharePercent, RolloutRank rank);

}  // namespace fw
