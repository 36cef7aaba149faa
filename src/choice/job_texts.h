#pragma once
// Texts the fronts derive from a job: the confirmation question and the
// progress bar with its label. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "choice/update_verdict.h"
#include "jobs/job_sink.h"
#include "jobs/update_job.h"

namespace fw {

// What the question before a job tells beyond the build's name: each part
// only when it is known.
struct JobOutlook {
  JobIntent intent = JobIntent::Update;
  std::wstring installed;  // the build installed now ("V12, build 2026-12-01"); empty: not known
  std::wstring chosen;     // the chosen build, said the same way
  bool downloadKnown = false;
  std::uint64_t downloadBytes = 0;  // still to fetch: the download cache's bytes counted off
  std::uint64_t packageBytes = 0;   // the packages' whole size
  std::wstring backupFolder;        // where the folder's backup goes; empty: none is made
  std::wstring closedProgram;       // closed first if it runs ("Quarrix Designer"); empty: none
};

// The question asked before a job starts: the build's file name, for an
// install the chosen machine configuration, then what will happen.
std::wstring BuildConfirmationText(const JobRequest& request);
// The same question with what the check before downloading wants the user to
// know, listed before the question; with no notes the text above.
std::wstring BuildConfirmationText(const JobRequest& request, const std::vector<std::wstring>& notes);
// The same, followed by what the job will do: installed build to chosen
// build (or a reinstall, a downgrade), the download, where the backup goes
// and which program is closed. Every front asks this question.
std::wstring BuildConfirmationText(const JobRequest& request, const std::vector<std::wstring>& notes,
                                   const JobOutlook& outlook);
// The lines of that last part, in order.
std::vector<std::wstring> OutlookLines(const JobOutlook& outlook);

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
