// Downloads one package through HttpClient::DownloadVerified and reports the
// throughput. Used by run.sh next to curl against the same server.
//   fetchwell-download-bench BASE_URL FOLDER FILE_NAME LOCAL_PATH [--transfer-only]
// --transfer-only: DownloadToFile alone, without the sum and the digest, to
// tell the transfer's cost from the check's.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_system.h"
#include "common/text.h"
#include "net/http_client.h"
#include "repo/build_name.h"

int main(int argc, char** argv) {
  const bool transferOnly = argc == 6 && std::strcmp(argv[5], "--transfer-only") == 0;
  if (argc != 5 && !transferOnly) {
    std::fprintf(stderr,
                 "usage: fetchwell-download-bench BASE_URL FOLDER FILE_NAME LOCAL_PATH [--transfer-only]\n");
    return 2;
  }
  fw::HttpClient client({{L"Bench", fw::Utf8ToWide(argv[1])}});
  fw::BuildInfo package = fw::ParseBuildName(fw::Utf8ToWide(argv[2]), fw::Utf8ToWide(argv[3]));
  const std::wstring localPath = fw::Utf8ToWide(argv[4]);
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
  fw::FetchResult result;
  if (transferOnly) {
    result = client.DownloadToFile(fw::Utf8ToWide(argv[1]) + L"ApplicationUpdate/" + package.path, localPath,
                                   noteProgress, error);
    package.size = fw::GetFileSize(localPath);
  } else {
    result = client.DownloadVerified(package, localPath, noteProgress, error);
  }
  const auto end = Clock::now();
  const auto secondsBetween = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const double seconds = secondsBetween(start, end);
  if (result != fw::FetchResult::Ok) {
    std::fprintf(stderr, "%s", fw::WideToUtf8(error).c_str());
    return 1;
  }
  std::printf("fetchwell: %llu bytes in %.2f s (%s), %s\n", static_cast<unsigned long long>(package.size),
              seconds, fw::WideToUtf8(fw::FormatSpeed(package.size, seconds)).c_str(),
              transferOnly ? "transfer only" : "MD5 verified");
  if (firstChunk != Clock::time_point{}) {
    std::printf("  first chunk %.2f s, transfer %.2f s, digest and sum after the last chunk %.2f s\n",
                secondsBetween(start, firstChunk), secondsBetween(firstChunk, lastChunk),
                secondsBetween(lastChunk, end));
  }
  return 0;
}
