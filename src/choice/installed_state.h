#pragma once
// What the folder's installation record says about a job: whether the
// request would install exactly what the folder already holds. The window,
// fetchwell-cli update and fetchwell-cli check decide the same way. Pure
// functions; safe on any thread.

#include <string>
#include <vector>

#include "choice/job_texts.h"
#include "jobs/installed_record.h"
#include "jobs/update_job.h"

namespace fw {

enum class InstalledMatch {
  Unknown,    // the folder has no record (installed before it was kept): as before, nothing is known
  Same,       // the request's packages are those the folder holds
  Different,  // another build (or version, channel, resources, ext) is offered
};

// Compares the request's product, version, channel, application build and
// its resources and ext packages (by file name) with the record; null: Unknown.
InstalledMatch CompareWithInstalled(const InstalledRecord* record, const JobRequest& request);

// Whether the build is the one the record names for that product, version and channel.
bool IsInstalledBuild(const InstalledRecord* record, const ProductInfo& product, const VersionInfo& version,
                      bool beta, const BuildInfo& build);

// The build a request installs, said as the record would say it ("V12, build 2026-12-01").
std::wstring RequestedBuildText(const JobRequest& request);

// "Installed: V12, build 2026-12-01" for the window and the tool.
std::wstring InstalledStatusText(const InstalledRecord& record);

}  // namespace fw
