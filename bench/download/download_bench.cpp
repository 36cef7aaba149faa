// Downloads one package through HttpClient::DownloadVerified and reports the
// throughput. Used by run.sh next to curl against the same server.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "net/http_client.h"
#include "repo/build_name.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: fetchwell-download-bench BASE_URL FOLDER FILE_NAME LOCAL_PATH\n");
    return 2;
  }
  fw::HttpClient client({{L"Bench", fw::Utf8ToWide(argv[1])}});
  fw::BuildInfo package = fw::ParseBuildName(fw::Utf8ToWide(argv[2]), fw::Utf8ToWide(argv[3]));
  std::wstring error;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // The first and last progress calls split the time into the wait for the
  // first byte, the transfer, and the wait for the digest and the server's sum.
  Clock::time_point firstChunk{};
  Clock::time_point lastChunk{};
  const auto noteProgress = [&](std::uint64_t, std::uint64_t) {
    lastChunk = Clock::now();
    if (firstChunk == Clock::time_point{}) firstChunk = lastChunk;
    return true;
  };
  const fw::FetchResult result =
      client.DownloadVerified(package, fw::Utf8ToWide(argv[4]), noteProgress, error);
  const auto end = Clock::now();
  const auto secondsBetween = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const double seconds = secondsBetween(start, end);
  if (result != fw::FetchResult::Ok) {
    std::fprintf(stderr, "%s", fw::WideToUtf8(error).c_str());
    return 1;
  }
  std::printf("fetchwell: %llu bytes in %.2f s (%s), MD5 verified\n",
              static_cast<unsigned long long>(package.size), seconds,
              fw::WideToUtf8(fw::FormatSpeed(package.size, seconds)).c_str());
  if (firstChunk != Clock::time_point{}) {
    std::printf("  first chunk %.2f s, transfer %.2f s, digest and sum after the last chunk %.2f s\n",
                secondsBetween(start, firstChunk), secondsBetween(firstChunk, lastChunk),
                secondsBetween(lastChunk, end));
  }
  return 0;
}
