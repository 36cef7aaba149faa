#pragma once
// The check before the first byte: everything that would make a job fail
// (or go on without a backup) later, found out before anything is
// downloaded and reported together: folders that cannot be written (with
// the system's reason), too little free space for the downloads, the backup
// and the new files, a server that does not answer, and the product still
// running. Runs on the calling thread; it only reads.

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/update_job.h"

namespace fw {

struct PreflightFinding {
  enum class Severity {
    Blocking,  // the job cannot succeed: it is not started
    Warning,   // the job can run, the user should know first
  };
  Severity severity = Severity::Blocking;
  std::wstring text;
};

struct PreflightReport {
  std::vector<PreflightFinding> findings;
  // Sizes learned on the way, for weighting the job's progress; 0 where unknown.
  std::vector<std::uint64_t> packageBytes;  // the request's packages in download order
  std::uint64_t folderBytes = 0;            // what a backup of an updated folder would hold
  std::uint64_t downloadBytes = 0;          // what is still to fetch: the download cache's bytes counted off
  std::wstring backupFolder;                // where an update's backup goes; empty: none can be made
  bool HasBlocking() const;
  // The findings as lines for the log: "  Problem: ..." and "  Note: ...".
  std::vector<std::wstring> LogLines() const;
  // The findings as one text for a message box, blocking ones first.
  std::wstring Summary() const;
};

// Checks what the job of the request would need. The environment gives the
// folders the job would use (the download cache, the state folder).
PreflightReport CheckBeforeDownload(const HttpClient& client, const JobRequest& request,
                                    const JobEnvironment& environment);

}  // namespace fw
