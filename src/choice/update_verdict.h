#pragma once
// Whether a job is worth starting on an installation, decided once for every
// front (fetchwell-cli check and update, both windows and their -auto): how
// the build chosen compares with the one the installation record names, what
// the job therefore is (an update, a reinstall, a downgrade), and whether it
// goes ahead without being asked for by name. A current build is left alone,
// and an older build is never taken for an update. Pure functions.

#include <string>
#include <vector>

#include "jobs/installed_record.h"
#include "jobs/update_job.h"

namespace fw {

// How an offered build compares with the installed one: by version number,
// then by the date (and time) its name carries, then by file name, as the
// server's lists order a family of builds.
enum class BuildOrder {
  Unknown,  // nothing to compare (another product, a build without a date)
  Older,
  Same,
  Newer,
};

BuildOrder CompareWithInstalledBuild(const InstalledRecord& record, const ProductInfo& product,
                                     const VersionInfo& version, bool beta, const BuildInfo& build);

// What a job would do to the folder; the confirmation and the start button say it.
enum class JobIntent {
  Install,    // a new installation
  Update,     // a newer build, other packages, or an installation whose build is not known
  Reinstall,  // exactly what the record says the folder holds
  Downgrade,  // a build older than the installed one
};

JobIntent IntentOf(const InstalledRecord* record, const JobRequest& request);

// What the user asked for beyond the default choice.
struct UpdateAsk {
  bool chosenByHand = false;    // a version or build was named (not the newest by default)
  bool reinstall = false;       // install the current build again
  bool allowDowngrade = false;  // an older build may be installed
};

enum class UpdateVerdict {
  Start,     // the job goes ahead
  UpToDate,  // nothing to do: the installed build is current, or newer than the one offered
  Refused,   // a downgrade chosen by hand without leave to downgrade
  // A newer build not yet offered to this machine, and none offered newer
  // than the installed one: nothing to do unless it is chosen by hand.
  NotOffered,
};

struct UpdateDecision {
  JobIntent intent = JobIntent::Update;
  UpdateVerdict verdict = UpdateVerdict::Start;
};

UpdateDecision DecideUpdate(const InstalledRecord* record, const JobRequest& request, const UpdateAsk& ask);

// The notes the question before a job begins with: that the build is
// installed already, or older than the installed one. Empty for an update.
std::vector<std::wstring> IntentNotes(JobIntent intent, const InstalledRecord* record);

// The record a request would leave (its application build only).
InstalledRecord OfferedRecord(const JobRequest& request);

// "Up to date: V12, build 2026-12-10 is installed." and, when the build
// offered is older, what it is.
std::wstring UpToDateText(const InstalledRecord& record, JobIntent intent, const InstalledRecord& offered);

}  // namespace fw
