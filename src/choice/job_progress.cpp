#include "choice/job_progress.h"

#include <algorithm>
#include <numeric>

#include "common/text.h"

namespace fw {
namespace {

// Steps that move no bytes (closing the program, the runtime check, the
// shortcut) each take this part of the bytes the others move.
constexpr std::uint64_t kFixedStepDivisor = 50;

struct PlannedPackage {
  std::wstring label;  // as the job names it: "Download " + lower case, "Install - " + as is
  std::uint64_t bytes;
};

// The request's packages in the job's download order, with their sizes.
std::vector<PlannedPackage> PackagesOf(const JobRequest& request, const JobSizes& sizes) {
  std::vector<std::wstring> labels;
  if (request.kind == JobKind::Install && request.hasMachineConfig) labels.emplace_back(L"Machine config");
  if (request.hasExt) labels.emplace_back(L"Ext");
  labels.emplace_back(L"Application");
  if (request.hasResources) labels.emplace_back(L"Resources");
  std::vector<PlannedPackage> packages;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    packages.push_back({labels[i], i < sizes.packageBytes.size() ? sizes.packageBytes[i] : 0});
  }
  return packages;
}

std::uint64_t Weights(const std::vector<ProgressPlan::Step>& steps) {
  return std::accumulate(steps.begin(), steps.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const ProgressPlan::Step& step) { return sum + step.weight; });
}

}  // namespace

ProgressPlan PlanJobProgress(const JobRequest& request, const JobSizes& sizes) {
  ProgressPlan plan;
  std::vector<std::size_t> fixedSteps;
  auto addFixed = [&](const wchar_t* name) {
    fixedSteps.push_back(plan.steps.size());
    plan.steps.push_back({name, 0, {}});
  };

  if (request.kind == JobKind::Restore) {
    if (sizes.backupZipBytes == 0) return {};
    addFixed(L"Close running program");
    // What the restore replaces is backed up first, so that it can be undone.
    if (sizes.folderBytes == 0) {
      addFixed(L"Backup");
    } else {
      plan.steps.push_back({L"Backup", sizes.folderBytes, {}});
    }
    plan.steps.push_back({L"Restore", sizes.backupZipBytes, {{L"Restore - Backup", sizes.backupZipBytes}}});
  } else {
    const std::vector<PlannedPackage> packages = PackagesOf(request, sizes);
    ProgressPlan::Step install{L"Install", 0, {}};
    for (const PlannedPackage& package : packages) {
      if (package.bytes == 0) return {};
      plan.steps.push_back({L"Download " + ToLower(package.label), package.bytes, {}});
      install.parts.push_back({L"Install - " + package.label, package.bytes});
      install.weight += package.bytes;
    }
    if (request.kind == JobKind::Update) {
      addFixed(L"Close running program");
      // A backup writes the folder's bytes once more; a tiny folder still takes a fixed share.
      if (sizes.folderBytes == 0) {
        addFixed(L"Backup");
      } else {
        plan.steps.push_back({L"Backup", sizes.folderBytes, {}});
      }
      plan.steps.push_back(std::move(install));
      addFixed(L"Check VC++ runtime");
    } else {
      plan.steps.push_back(std::move(install));
      addFixed(L"Check VC++ runtime");
      if (request.createDesktopShortcut) addFixed(L"Desktop shortcut");
    }
  }
  const std::uint64_t fixedWeight = std::max<std::uint64_t>(1, Weights(plan.steps) / kFixedStepDivisor);
  for (const std::size_t index : fixedSteps) plan.steps[index].weight = fixedWeight;
  return plan;
}

JobProgressDisplay::JobProgressDisplay(ProgressPlan plan)
    : plan_(std::move(plan)), planFits_(!plan_.steps.empty()) {}

std::optional<int> JobProgressDisplay::PlannedPosition(const JobProgress& progress, double fraction) {
  if (!planFits_ || static_cast<std::size_t>(progress.stepCount) != plan_.steps.size() || progress.step < 1 ||
      progress.step > progress.stepCount) {
    planFits_ = false;
    return std::nullopt;
  }
  const auto index = static_cast<std::size_t>(progress.step - 1);
  const ProgressPlan::Step& step = plan_.steps[index];
  // A step's first report carries its name: a flow that differs from the plan drops the plan.
  if (progress.step != lastStep_ && progress.text != step.name) {
    planFits_ = false;
    return std::nullopt;
  }
  double within = fraction;
  if (!step.parts.empty()) {
    std::uint64_t before = 0;
    std::uint64_t partsWeight = 0;
    std::optional<std::uint64_t> current;
    for (const ProgressPlan::Part& part : step.parts) {
      if (!current && part.text == progress.text) current = part.weight;
      if (!current) before += part.weight;
      partsWeight += part.weight;
    }
    // Reports of the step that name none of its parts (its start) stand at the step's beginning.
    within = current ? (static_cast<double>(before) + static_cast<double>(*current) * fraction) /
                           static_cast<double>(partsWeight)
                     : 0.0;
  }
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < index; ++i) previous += plan_.steps[i].weight;
  const double total = static_cast<double>(Weights(plan_.steps));
  return static_cast<int>((static_cast<double>(previous) + static_cast<double>(step.weight) * within) /
                          total * 1000.0);
}

std::optional<ProgressDisplay> JobProgressDisplay::Show(const JobProgress& progress, std::uint64_t nowMs) {
  if (progress.stepCount <= 0) return std::nullopt;
  const ProgressReading reading = meter_.Read(progress, nowMs);
  std::optional<ProgressDisplay> display = FormatJobProgress(progress, reading.speed);
  if (!display) return std::nullopt;
  const double fraction =
      progress.bytesTotal != 0
          ? std::min(1.0, static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal))
          : 0.0;
  if (const std::optional<int> planned = PlannedPosition(progress, fraction)) display->barPosition = *planned;
  // Several packages extract within one step: without a plan their fractions
  // would send the bar back for each.
  display->barPosition = std::clamp(display->barPosition, lastPosition_, 1000);
  lastPosition_ = display->barPosition;
  lastStep_ = progress.step;
  display->barText = FormatText(L"%d%%", display->barPosition / 10);

  // The bar's is the one percentage shown: the current item's own would
  // disagree with it, so the line gives the item's amounts instead.
  if (reading.secondsLeft) display->text += L"  " + FormatDuration(*reading.secondsLeft) + L" left";
  return display;
}

}  // namespace fw
