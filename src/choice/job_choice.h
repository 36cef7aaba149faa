#pragma once
// What a job is made from: the target folder's state and the product,
// version, channel, build and machine configuration chosen for it. The
// window fills a JobChoice from its controls, the command-line tool from its
// options; both decide with CanStartJob and build the job with MakeJobRequest,
// so that a job looks the same whichever of them started it. Pure functions
// apart from one file-existence test; safe on any thread.

#include <functional>
#include <string>

#include "choice/folder_state.h"
#include "jobs/update_job.h"
#include "repo/repo_types.h"

namespace fw {

struct JobChoice {
  FolderState folderState = FolderState::None;
  std::wstring statusText;  // the folder evaluation's text, the reason for None and Invalid
  std::wstring targetFolder;
  const ProductInfo* product = nullptr;  // none chosen: null
  const VersionInfo* version = nullptr;
  bool beta = false;
  const PackageLists* lists = nullptr;  // the version's lists on the chosen channel; null: not read
  int buildIndex = -1;                  // into lists->builds; -1: none selected
  int configIndex = -1;                 // into lists->configs; -1: none selected
  bool createDesktopShortcut = true;
  bool runWhenFinished = true;
};

// Whether a job may start from the choice. `reason` is set in every case:
// empty on success, else the first check that failed, worded for the user.
bool CanStartJob(const JobChoice& choice, std::wstring& reason);

// The request for a choice that CanStartJob accepted: an update unless the
// folder is to receive an install; a machine configuration for installs only.
JobRequest MakeJobRequest(const JobChoice& choice);

// The key under which a version's lists on one channel are kept ("Quarrix/V5|beta").
std::wstring ChannelKey(const VersionInfo& version, bool beta);

// Whether `name` names the build: its file name with or without ".zip",
// letter case ignored. Empty names none.
bool IsBuildNamed(const BuildInfo& build, const std::wstring& name);

// The build taken when none is named: the newest offered to this machine,
// else the newest (nothing else stands), either passed over when passOver
// says so (a bad build); -1 when none is left.
int DefaultBuildIndex(const PackageLists& lists, const std::function<bool(const BuildInfo&)>& passOver = {});
// The newest build above index (newer than it) that is not yet offered to
// this machine; null when none.
const BuildInfo* HeldBackAbove(const PackageLists& lists, int index);
// "being rolled out (20 %), not yet for this machine"
std::wstring NotYetOfferedText(const BuildInfo& build);
// The revocation of the build of that name in the lists, or null.
const Revocation* FindRevokedBuild(const PackageLists& lists, const std::wstring& name);

// How a machine configuration is shown: "[2024-03-15] MachineA", or the name
// alone when its file name carries no date.
std::wstring ConfigItemText(const BuildInfo& config);

}  // namespace fw
