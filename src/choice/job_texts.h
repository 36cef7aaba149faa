#pragma once
// Texts the window derives from a job: the confirmation question and the
// progress bar with its label. Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "jobs/job_sink.h"
#include "jobs/update_job.h"

namespace fw {

// The question asked before a job starts: the build's file name, for an
// install the chosen machine configuration, then what will happen.
std::wstring BuildConfirmationText(const JobRequest& request);
// The same question with what the check before downloading wants the user to
// know, listed before the question; with no notes the text above.
std::wstring BuildConfirmationText(const JobRequest& request, const std::vector<std::wstring>& notes);

struct ProgressDisplay {
  int barPosition = 0;   // 0 to 1000
  std::wstring barText;  // "37%": the whole job's share done, the one percentage shown
  std::wstring text;     // "step/count  text" and the amounts
};

// What one report shows; none for a report without steps, which changes nothing.
// speed: the transfer's speed as text ("5.0 MB/s"), shown after the step's
// text; empty when there is none to show.
std::optional<ProgressDisplay> FormatJobProgress(const JobProgress& progress, const std::wstring& speed = {});

}  // namespace fw
