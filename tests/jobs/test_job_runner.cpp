// The step runner's progress callback, with an injected clock.

#include <gtest/gtest.h>

#include "job_test_support.h"
#include "jobs/update_job.h"

namespace fwtest {
namespace {

TEST(TransferProgressTest, SpeedShowsAfterThreeTenthsOfASecondAndCountsOnlyNewBytes) {
  fw::HttpClient client;
  RecordingSink sink;
  fw::JobRequest request;
  fw::UpdateJob job(&client, request, &sink);
  std::uint64_t now = 1000;
  job.environment.tickMs = [&] { return now; };
  job.stepCount = 7;
  job.BeginStep(L"Download application");
  const fw::TransferProgressFn progress = job.MakeTransferProgress();

  constexpr std::uint64_t kMiB = 1 << 20;
  // A resumed download: 40 MiB were on disk before.
  EXPECT_TRUE(progress(40 * kMiB, 100 * kMiB));
  now += 300;
  EXPECT_TRUE(progress(41 * kMiB, 100 * kMiB));  // exactly 0.3 s: no speed yet
  now += 700;
  EXPECT_TRUE(progress(45 * kMiB, 100 * kMiB));  // 5 MiB new in 1 s
  job.cancelRequested.exchange(true);
  EXPECT_FALSE(progress(46 * kMiB, 100 * kMiB));

  ASSERT_EQ(sink.progress.size(), 5u);
  EXPECT_EQ(sink.progress[1].text, L"Download application");
  EXPECT_EQ(sink.progress[2].text, L"Download application");
  EXPECT_EQ(sink.progress[3].text, L"Download application  (5.0 MB/s)");
  EXPECT_EQ(sink.progress[3].step, 1);
  EXPECT_EQ(sink.progress[3].stepCount, 7);
  EXPECT_EQ(sink.progress[3].bytesDone, 45 * kMiB);
  EXPECT_EQ(sink.progress[3].bytesTotal, 100 * kMiB);
  ExpectLog(sink.log, {"[1/7] Download application"});
}

}  // namespace
}  // namespace fwtest
