#pragma once
// Texts the window derives from a job: the confirmation question and the
// progress bar with its label. Pure functions.

#include <optional>
#include <string>

#include "jobs/job_sink.h"
#include "jobs/update_job.h"

namespace fw {

// The question asked before a job starts: the build's file name, for an
// install the chosen machine configuration, then what will happen.
std::wstring BuildConfirmationText(const JobRequest& request);

struct ProgressDisplay {
  int barPosition = 0;  // 0 to 1000
  std::wstring text;    // "step/count  text" and the amounts
};

// What one report shows; none for a report without steps, which changes nothing.
std::optional<ProgressDisplay> FormatJobProgress(const JobProgress& progress);

}  // namespace fw
