// Many clients at once, each resuming a partly downloaded package through
// HttpClient::DownloadVerified (a ranged GET, then the MD5 check against the
// server's answer). Reports throughput and failures; used by run.sh.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "net/http_client.h"
#include "repo/build_name.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each thread writes only its own slot of `results`, and main reads the slots only after every
// join, so no lock guards them.
struct ClientResult {
  bool ok = false;
  // How many bytes the client already had before its request; the bytes downloaded are counted as
  // the package size minus this.
  std::uint64_t resumedFrom = 0;
  double seconds = 0;
  std::string error;
};

// The first `bytes` of source, as an interrupted download would have left them.
bool SeedPartialFile(const std::string& source, const std::string& target, std::uint64_t bytes) {
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  // Copies in chunks of at most 1 MiB, subtracting what was really read (`gcount`), so the loop
  // also ends if the source runs out first.
  while (bytes > 0 && in) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, buffer.size()));
    in.read(buffer.data(), chunk);
    out.write(buffer.data(), in.gcount());
    bytes -= static_cast<std::uint64_t>(in.gcount());
  }
  // Only the output stream's state is returned.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: fetchwell-load-bench BASE_URL FOLDER FILE_NAME SOURCE_FILE WORK_DIR CLIENTS\n"
                 "SOURCE_FILE is the package as served; each client resumes from another offset.\n");
    return 2;
  }
  const std::string base = argv[1], folder = argv[2], name = argv[3], source = argv[4], work = argv[5];
  const int clients = std::stoi(argv[6]);
  const std::uint64_t size = std::filesystem::file_size(source);

  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  std::atomic<int> ready = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      ClientResult& result = results[static_cast<std::size_t>(i)];
      const std::string local = work + "/client-" + std::to_string(i) + ".zip";
      // Offsets spread over the package: client 0 starts from nothing.
      result.resumedFrom = size / static_cast<std::uint64_t>(clients) * static_cast<std::uint64_t>(i) / 2;
      // A failed seed is only recorded here. The thread still counts itself ready below, so the
      // start barrier cannot wait forever.
      if (!SeedPartialFile(source, local, result.resumedFrom)) result.error = "cannot seed " + local;
      fw::HttpClient client({{L"Load", fw::Utf8ToWide(base)}});
      fw::BuildInfo package = fw::ParseBuildName(fw::Utf8ToWide(folder), fw::Utf8ToWide(name));
      // Seeding and client setup finish before `go`, which keeps their cost out of the measured
      // wall time.
      ++ready;
      while (!go) std::this_thread::yield();
      // Returns with `ok` still false, so main counts this client as failed.
      if (!result.error.empty()) return;
      const auto start = Clock::now();
      std::wstring error;
      // An empty progress callback: this benchmark does not time individual chunks.
      result.ok = client.DownloadVerified(package, fw::Utf8ToWide(local), {}, error) == fw::FetchResult::Ok;
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      result.error = fw::WideToUtf8(error);
      ::unlink(local.c_str());
    });
  }
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = Clock::now();
  // Releases all spinning threads at once, after the clock has started.
  go = true;
  for (auto& thread : threads) thread.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  std::uint64_t transferred = 0;
  int failures = 0;
  std::vector<double> times;
  for (const auto& result : results) {
    if (!result.ok) {
      ++failures;
      std::fprintf(stderr, "client failed: %s\n", result.error.c_str());
      continue;
    }
    // Only successful clients count, and only for the bytes past their resume offset.
    transferred += size - result.resumedFrom;
    times.push_back(result.seconds);
  }
  // Sorting gives the min, max and median. With an even count, `size() / 2` picks the upper of the
  // two middle times.
  std::sort(times.begin(), times.end());
  std::printf("fetchwell: %d clients, %d failed, %.0f MiB transferred in %.2f s: %.0f MiB/s together\n",
              clients, failures, static_cast<double>(transferred) / 1048576, wall,
              static_cast<double>(transferred) / 1048576 / wall);
  if (!times.empty()) {
    std::printf(
        "  per client (ranged GET, then MD5 of the whole file): min %.2f s, median %.2f s, max %.2f s\n",
        times.front(), times[times.size() / 2], times.back());
  }
  // Exits with 1 if any client failed, even if the others succeeded.
  return failures == 0 ? 0 : 1;
}
