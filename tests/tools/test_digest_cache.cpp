// The repository server's MD5 sums: once per file version, ahead of time,
// never stale.

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "repo_server/digest_cache.h"
#include "tools_fixture.h"

namespace {

using namespace std::chrono_literals;

class DigestCacheTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& relative, const std::string& content) {
    const std::string path = tmp / ("repo/" + relative);
    fwtest::WriteFile(path, content);
    return path;
  }

  fwtest::TempDir tmp;
};

TEST_F(DigestCacheTest, HashesEveryFileOnceAheadOfRequestsThatWaitForIt) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    // A few large ones, so requests meet files that are being hashed.
    files.push_back(Put("Product/app/V" + std::to_string(i) + "/main/Build.zip",
                        std::string(i % 4 == 0 ? 6'000'000 : 1000, static_cast<char>('a' + i))));
  }
  fw::DigestCache cache(fwtest::AnHourAhead);
  cache.Precompute(tmp / "repo");
  // Requests from several threads, in other orders than the background pass.
  std::vector<std::thread> clients;
  std::vector<std::vector<std::string>> answers(4);
  for (std::size_t c = 0; c < answers.size(); ++c) {
    clients.emplace_back([&, c] {
      std::vector<std::string> order = files;
      std::rotate(order.begin(), order.begin() + static_cast<long>(c * 3), order.end());
      if (c % 2) std::reverse(order.begin(), order.end());
      for (const auto& file : order) answers[c].push_back(file + " " + cache.Md5(file));
    });
  }
  for (auto& client : clients) client.join();
  ASSERT_TRUE(cache.WaitForPrecompute(60s));
  EXPECT_EQ(cache.FilesHashed(), files.size());  // no file was read twice

  for (const auto& client : answers) {
    for (const auto& answer : client) {
      const std::string file = answer.substr(0, answer.find(' '));
      EXPECT_EQ(answer.substr(file.size() + 1), fwtest::SystemMd5(file)) << file;
    }
  }
  for (const auto& file : files) cache.Md5(file);
  EXPECT_EQ(cache.FilesHashed(), files.size());  // served from memory
}

TEST_F(DigestCacheTest, EveryChangeOfAFileIsHashedAgain) {
  const std::string file = Put("Product/Build.zip", "first content");
  fwtest::SetModificationTime(file, 1'700'000'000);
  fw::DigestCache cache(fwtest::AnHourAhead);
  ASSERT_EQ(cache.Md5(file), fwtest::SystemMd5(file));

  const struct {
    const char* change;
    std::function<void()> apply;
  } changes[] = {
      {"same size, new time",
       [&] {
         fwtest::WriteFile(file, "other content");
         fwtest::SetModificationTime(file, 1'700'000'100);
       }},
      {"same size and time (only the change time moves)",
       [&] {
         // Past one tick of the coarse kernel clock, so the change time differs.
         std::this_thread::sleep_for(50ms);
         fwtest::WriteFile(file, "third content");
         fwtest::SetModificationTime(file, 1'700'000'100);
       }},
      {"new size", [&] { fwtest::WriteFile(file, "a longer content than before"); }},
      {"replaced by rename",
       [&] {
         fwtest::WriteFile(file + ".new", "a longer content than BEFORE");
         std::filesystem::rename(file + ".new", file);
       }},
  };
  for (const auto& c : changes) {
    c.apply();
    EXPECT_EQ(cache.Md5(file), fwtest::SystemMd5(file)) << c.change;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(cache.Md5(file), "");
}

TEST_F(DigestCacheTest, ASumReadSoonAfterAChangeIsNotKept) {
  // Rewritten within one tick of a coarse file-system clock, a file keeps its
  // size and times: a sum read less than two seconds after the last change
  // may belong to content that is already gone, so it is never reused.
  const std::string file = Put("Product/Build.zip", "content");
  const std::int64_t changedNs = fw::ReadFileVersion(file)->ctimeNs;
  for (const auto& [secondsLater, hashes] : {std::pair{1, 3u}, std::pair{3, 1u}}) {
    fw::DigestCache cache([changedNs, secondsLater] { return changedNs + secondsLater * 1'000'000'000LL; });
    for (int request = 0; request < 3; ++request) EXPECT_EQ(cache.Md5(file), fwtest::SystemMd5(file));
    EXPECT_EQ(cache.FilesHashed(), hashes) << secondsLater << " s after the change";
  }
}

TEST_F(DigestCacheTest, NothingButRegularFiles) {
  Put("Product/Build.zip", "content");
  std::filesystem::create_symlink(tmp / "repo/Product/Build.zip", tmp / "repo/link.zip");
  fw::DigestCache cache(fwtest::AnHourAhead);
  EXPECT_EQ(cache.Md5(tmp / "repo/link.zip"), "");
  EXPECT_EQ(cache.Md5(tmp / "repo/Product"), "");
  EXPECT_EQ(cache.Md5(tmp / "repo/missing.zip"), "");
  cache.Precompute(tmp / "repo");
  ASSERT_TRUE(cache.WaitForPrecompute(60s));
  EXPECT_EQ(cache.FilesHashed(), 1u);
}

}  // namespace
