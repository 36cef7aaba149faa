#pragma once
// The window's progress bar and text for one job. The bar gives each step
// the share of the bytes it moves (a 143 MB download fills more of it than
// closing the program), as far as the sizes are known before the job starts;
// without them every step gets the same share. The text is the step's report
// with its amounts and, during a transfer, the speed and the time left; the
// one percentage shown is the bar's (the whole job's).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "choice/job_texts.h"
#include "choice/progress_meter.h"
#include "jobs/job_sink.h"
#include "jobs/update_job.h"

namespace fw {

// Sizes learned before a job starts; 0 where unknown.
struct JobSizes {
  std::vector<std::uint64_t> packageBytes;  // the request's packages in download order
  std::uint64_t folderBytes = 0;            // what a backup of the target folder holds
  std::uint64_t backupZipBytes = 0;         // the backup a restore brings back
};

// The steps a job's flow will report, in order, with their weights.
struct ProgressPlan {
  struct Part {  // a stretch of one step, told apart by its report's text
    std::wstring text;
    std::uint64_t weight = 0;
  };
  struct Step {
    std::wstring name;
    std::uint64_t weight = 0;
    std::vector<Part> parts;  // empty: the step's reports are one stretch
  };
  std::vector<Step> steps;
};

// The plan of the request's flow (update, install or restore); empty when a
// size it needs is unknown.
ProgressPlan PlanJobProgress(const JobRequest& request, const JobSizes& sizes);

// Bar and text of one job's reports, in order. The bar never moves back.
class JobProgressDisplay {
 public:
  explicit JobProgressDisplay(ProgressPlan plan = {});

  // What the report shows; none for a report without steps, which changes nothing.
  std::optional<ProgressDisplay> Show(const JobProgress& progress, std::uint64_t nowMs);

 private:
  // The bar's position by the plan, or none when the plan does not fit the job.
  std::optional<int> PlannedPosition(const JobProgress& progress, double fraction);

  ProgressPlan plan_;
  bool planFits_;
  ProgressMeter meter_;
  std::int32_t lastStep_ = 0;
  int lastPosition_ = 0;
};

}  // namespace fw
