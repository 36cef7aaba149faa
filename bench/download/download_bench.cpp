// Downloads one package through HttpClient::DownloadVerified and reports the
// throughput. Used by run.sh next to curl against the same server.

#include <chrono>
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
  const auto start = std::chrono::steady_clock::now();
  const fw::FetchResult result = client.DownloadVerified(package, fw::Utf8ToWide(argv[4]), {}, error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result != fw::FetchResult::Ok) {
    std::fprintf(stderr, "%s", fw::WideToUtf8(error).c_str());
    return 1;
  }
  std::printf("fetchwell: %llu bytes in %.2f s (%s), MD5 verified\n",
              static_cast<unsigned long long>(package.size), seconds,
              fw::WideToUtf8(fw::FormatSpeed(package.size, seconds)).c_str());
  return 0;
}
