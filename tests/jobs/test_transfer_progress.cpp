// The step runner's progress callback: it reports facts (step, name, counts);
// speed and time left are the fronts' (choice/progress_meter).

#include <gtest/gtest.h>

#include "job_test_support.h"
#include "jobs/update_job.h"

namespace fwtest {
namespace {

TEST(TransferProgressTest, ReportsTheStepAndCountsAsTheyAreUntilCancelled) {
  fw::HttpClient client;
  RecordingSink sink;
  fw::JobRequest request;
  fw::UpdateJob job(&client, request, &sink);
  job.stepCount = 7;
  job.BeginStep(L"Download application");
  const fw::TransferProgressFn progress = job.MakeTransferProgress();

  constexpr std::uint64_t kMiB = 1 << 20;
  // A resumed download: 40 MiB were on disk before.
  EXPECT_TRUE(progress(40 * kMiB, 100 * kMiB));
  EXPECT_TRUE(progress(45 * kMiB, 100 * kMiB));
  job.cancelRequested.exchange(true);
  EXPECT_FALSE(progress(46 * kMiB, 100 * kMiB));

  ASSERT_EQ(sink.progress.size(), 4u);
  for (const fw::JobProgress& report : sink.progress) {
    EXPECT_EQ(report.text, L"Download application");
    EXPECT_EQ(report.step, 1);
    EXPECT_EQ(report.stepCount, 7);
  }
  EXPECT_EQ(sink.progress[2].bytesDone, 45 * kMiB);
  EXPECT_EQ(sink.progress[2].bytesTotal, 100 * kMiB);
  ExpectLog(sink.log, {"[1/7] Download application"});
}

}  // namespace
}  // namespace fwtest
