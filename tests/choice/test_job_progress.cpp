// The window's progress for a whole job: steps weighted by the bytes they
// move, the bar never going back, and the line's added figures.
#include <gtest/gtest.h>

#include "choice/job_progress.h"
#include "common/text.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

fw::JobRequest UpdateWithExt() {
  fw::JobRequest request;
  request.hasExt = true;
  return request;
}

std::vector<std::wstring> Names(const fw::ProgressPlan& plan) {
  std::vector<std::wstring> names;
  for (const auto& step : plan.steps) names.push_back(step.name);
  return names;
}

TEST(PlanJobProgress, StepsOfEachFlowWeightedByTheirBytes) {
  const fw::ProgressPlan update =
      fw::PlanJobProgress(UpdateWithExt(), {{2 * kMiB, 100 * kMiB}, 50 * kMiB, 0});
  EXPECT_EQ(Names(update),
            (std::vector<std::wstring>{L"Download ext", L"Download application", L"Close running program",
                                       L"Backup", L"Install", L"Check VC++ runtime"}));
  EXPECT_EQ(update.steps[1].weight, 100 * kMiB);
  EXPECT_EQ(update.steps[3].weight, 50 * kMiB);
  EXPECT_EQ(update.steps[4].weight, 102 * kMiB);
  ASSERT_EQ(update.steps[4].parts.size(), 2u);
  EXPECT_EQ(update.steps[4].parts[1].text, L"Install - Application");
  // Steps without bytes take a small fixed share: 1/50 of what the others move.
  EXPECT_EQ(update.steps[2].weight, (2 + 100 + 50 + 102) * kMiB / 50);

  fw::JobRequest install;
  install.kind = fw::JobKind::Install;
  install.hasMachineConfig = true;
  install.hasResources = true;
  const fw::ProgressPlan plan = fw::PlanJobProgress(install, {{kMiB, 10 * kMiB, 5 * kMiB}, 0, 0});
  EXPECT_EQ(Names(plan), (std::vector<std::wstring>{L"Download machine config", L"Download application",
                                                    L"Download resources", L"Install", L"Check VC++ runtime",
                                                    L"Desktop shortcut"}));

  fw::JobRequest restore;
  restore.kind = fw::JobKind::Restore;
  restore.restoreFrom = L"/x/Q-Backup/Backup-261216134002.zip";
  EXPECT_EQ(Names(fw::PlanJobProgress(restore, {{}, 0, 7 * kMiB})),
            (std::vector<std::wstring>{L"Close running program", L"Backup", L"Restore"}));

  // A size that is not known leaves no plan: every step then gets the same share.
  EXPECT_TRUE(fw::PlanJobProgress(UpdateWithExt(), {{0, 100 * kMiB}, 50 * kMiB, 0}).steps.empty());
  EXPECT_TRUE(fw::PlanJobProgress(restore, {}).steps.empty());
}

TEST(JobProgressDisplay, BarFollowsTheBytesAndNeverGoesBack) {
  fw::JobRequest request;  // an update of the application alone: 98 MiB to download, a 49 MiB folder
  fw::JobProgressDisplay display(fw::PlanJobProgress(request, {{98 * kMiB}, 49 * kMiB, 0}));
  auto bar = [&display](fw::JobProgress progress) { return display.Show(progress, 0)->barPosition; };
  // Weights in MiB: download 98, close 4.9, backup 49, install 98, runtime 4.9 (of 254.8).
  EXPECT_EQ(bar({1, 5, L"Download application", 0, 0}), 0);
  EXPECT_EQ(bar({1, 5, L"Download application", 49 * kMiB, 98 * kMiB}), 192);  // half the download
  EXPECT_EQ(bar({2, 5, L"Close running program", 0, 0}), 384);
  EXPECT_EQ(bar({3, 5, L"Backup", 0, 0}), 403);
  EXPECT_EQ(bar({4, 5, L"Install", 0, 0}), 596);
  EXPECT_EQ(bar({4, 5, L"Install - Application", 845, 845}), 980);
  EXPECT_EQ(bar({5, 5, L"Check VC++ runtime", 0, 0}), 980);

  // A flow that differs from the plan falls back to equal shares, without going back.
  fw::JobProgressDisplay other(fw::PlanJobProgress(request, {{98 * kMiB}, 49 * kMiB, 0}));
  EXPECT_EQ(other.Show({1, 5, L"Download application", 98 * kMiB, 98 * kMiB}, 0)->barPosition, 384);
  EXPECT_EQ(other.Show({2, 5, L"Something else", 0, 0}, 0)->barPosition, 384);
  EXPECT_EQ(other.Show({4, 5, L"Install", 0, 0}, 0)->barPosition, 600);

  // Without a plan, packages extracted one after another within a step do not send the bar back.
  fw::JobProgressDisplay plain;
  EXPECT_EQ(plain.Show({3, 4, L"Install - Ext", 10, 10}, 0)->barPosition, 750);
  EXPECT_EQ(plain.Show({3, 4, L"Install - Application", 1, 100}, 0)->barPosition, 750);
}

// One percentage is shown, the bar's (the whole job's); the line gives the
// item's amounts, the speed and the time left, never a percentage of its own.
TEST(JobProgressDisplay, LineAddsAmountsAndTimeLeftTheBarItsPercentage) {
  struct Row {
    fw::JobProgress report;
    std::uint64_t nowMs;
    const wchar_t* text;
    const wchar_t* barText;
  };
  const Row rows[] = {
      {{2, 7, L"Download application", 0, 0}, 0, L"2/7  Download application", L"14%"},
      {{2, 7, L"Download application", kMiB, 4 * kMiB},
       100,
       L"2/7  Download application   1.0 MB / 4.0 MB",
       L"17%"},
      {{2, 7, L"Download application", 2 * kMiB, 4 * kMiB},
       1100,
       L"2/7  Download application  (1.0 MB/s)   2.0 MB / 4.0 MB  0:02 left",
       L"21%"},
      // A retry's countdown: the bar holds its place.
      {{2, 7, L"Download application - retrying in 2 s", 0, 0},
       1200,
       L"2/7  Download application - retrying in 2 s",
       L"21%"},
      // The next attempt, from a server that gives no length: its own bytes, after more than 0.3 s.
      {{2, 7, L"Download application", kMiB, 0}, 1500, L"2/7  Download application", L"21%"},
      {{2, 7, L"Download application", 2 * kMiB, 0}, 2200, L"2/7  Download application  (2.0 MB/s)", L"21%"},
      {{3, 7, L"Install - Application", 120, 845}, 1300, L"3/7  Install - Application   (120/845)", L"30%"},
  };
  fw::JobProgressDisplay display;
  for (const Row& row : rows) {
    const std::optional<fw::ProgressDisplay> shown = display.Show(row.report, row.nowMs);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, row.text);
    EXPECT_EQ(shown->barText, row.barText) << fw::WideToUtf8(row.text);
  }
}

}  // namespace
