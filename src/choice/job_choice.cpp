/*
 * Turns what the user picked (folder state, product, version, channel, build and machine
 * configuration) into a job. CanStartJob runs the choice through a fixed order of checks and stops
 * at the first one that fails. MakeJobRequest then copies the pointed-to product, version and
 * builds of an accepted choice into a JobRequest. The other helpers choose and describe builds:
 * which index to preselect, which newer build a rollout holds back, which build is revoked, and
 * how a configuration reads in a list.
 */
#include "choice/job_choice.h"

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// Negative indices, such as the -1 that means nothing is selected, fail the first test before the
// cast, where -1 would wrap to a huge size_t.
bool InRange(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }

}  // namespace

bool CanStartJob(const JobChoice& choice, std::wstring& reason) {
  auto refuse = [&reason](std::wstring text) {
    reason = std::move(text);
    return false;
  };
  // Only Update and Install folders can take a job; for any other state, the folder evaluation's
  // own text becomes the reason.
  if (choice.folderState != FolderState::Update && choice.folderState != FolderState::Install) {
    return refuse(choice.statusText);
  }
  if (choice.product == nullptr) return refuse(L"Select a program.");
  // For an update, the product's executable must already be in the target folder. This test runs
  // before the version checks, so a wrong folder is reported first.
  if (choice.folderState == FolderState::Update &&
      !FileExists(JoinPath(choice.targetFolder, choice.product->exeName))) {
    return refuse(L"Target folder does not contain " + choice.product->exeName + L".");
  }
  if (choice.version == nullptr) return refuse(L"Select a version.");
  if (!choice.version->available) return refuse(L"The selected version is not available yet.");
  if (choice.lists == nullptr) return refuse(L"Could not read the list from the server.");
  if (choice.lists->builds.empty()) return refuse(L"No application build is published on the server.");
  if (!InRange(choice.buildIndex, choice.lists->builds.size()))
    return refuse(L"Select an application build.");
  // A configuration is demanded only for an install, and only when the lists publish any. An
  // install against an empty config list passes, and MakeJobRequest then sets no configuration.
  if (choice.folderState == FolderState::Install && !choice.lists->configs.empty() &&
      !InRange(choice.configIndex, choice.lists->configs.size())) {
    return refuse(L"Select a machine config.");
  }
  reason.clear();
  return true;
}

JobRequest MakeJobRequest(const JobChoice& choice) {
  // Precondition: CanStartJob accepted the choice, so lists, product and version are non-null and
  // buildIndex is in range. Nothing here checks them again.
  const PackageLists& lists = *choice.lists;
  JobRequest request;
  request.kind = choice.folderState == FolderState::Install ? JobKind::Install : JobKind::Update;
  request.targetFolder = choice.targetFolder;
  request.product = *choice.product;
  request.version = *choice.version;
  request.beta = choice.beta;
  request.application = lists.builds[static_cast<std::size_t>(choice.buildIndex)];
  request.hasResources = lists.hasResources;
  request.resources = lists.resources;
  request.hasExt = lists.hasExt;
  request.ext = lists.ext;
  // configIndex is tested again because updates ignore it, and an accepted install with no
  // published configs may still carry -1.
  if (request.kind == JobKind::Install && InRange(choice.configIndex, lists.configs.size())) {
    request.hasMachineConfig = true;
    request.machineConfig = lists.configs[static_cast<std::size_t>(choice.configIndex)];
  }
  request.createDesktopShortcut = choice.createDesktopShortcut;
  request.runWhenFinished = choice.runWhenFinished;
  return request;
}

std::wstring ChannelKey(const VersionInfo& version, bool beta) {
  return version.path + (beta ? L"|beta" : L"|stable");
}

bool IsBuildNamed(const BuildInfo& build, const std::wstring& name) {
  if (name.empty()) return false;
  const std::wstring& file = build.fileName;
  return EqualsIgnoringCase(file, name) || EqualsIgnoringCase(file, name + L".zip");
}

// Example: with builds [A not offered, B offered], the first pass returns 1. If passOver rejects
// B, the second pass ignores the offered flag and returns 0 (A). If both are rejected, the result
// is -1.
int DefaultBuildIndex(const PackageLists& lists, const std::function<bool(const BuildInfo&)>& passOver) {
  const auto good = [&](const BuildInfo& build) { return !passOver || !passOver(build); };
  for (std::size_t i = 0; i < lists.builds.size(); ++i) {
    if (lists.builds[i].offered && good(lists.builds[i])) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < lists.builds.size(); ++i) {
    if (good(lists.builds[i])) return static_cast<int>(i);
  }
  return -1;
}

const BuildInfo* HeldBackAbove(const PackageLists& lists, int index) {
  // Returns the first build before index that is not offered. An index of 0 or -1 runs no
  // iteration, so the result is null.
  for (std::size_t i = 0; static_cast<int>(i) < index && i < lists.builds.size(); ++i) {
    if (!lists.builds[i].offered) return &lists.builds[i];
  }
  return nullptr;
}

std::wstring NotYetOfferedText(const BuildInfo& build) {
  return FormatText(L"being rolled out (%u %%), not yet for this machine", build.rolloutPercent);
}

const Revocation* FindRevokedBuild(const PackageLists& lists, const std::wstring& name) {
  for (const Revocation& revocation : lists.revoked) {
    // Builds a throwaway BuildInfo from the revocation path's file name so that the same
    // case-insensitive, optional ".zip" match applies. An empty name matches none.
    BuildInfo named;
    named.fileName = GetFileNamePart(revocation.path);
    if (IsBuildNamed(named, name)) return &revocation;
  }
  return nullptr;
}

std::wstring ConfigItemText(const BuildInfo& config) {
  const std::wstring name = config.name.empty() ? config.fileName : config.name;
  if (config.dateLabel.empty()) return name;
  // A dateLabel longer than ten characters is cut to its first ten; a shorter one is shown whole.
  return L"[" + config.dateLabel.substr(0, 10) + L"] " + name;
}

}  // namespace fw
