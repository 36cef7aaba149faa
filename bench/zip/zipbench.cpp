// fetchwell-zipbench: runs Fetchwell's zip extraction or creation once, so a
// script can time it against the usual command-line tools.
//   fetchwell-zipbench extract ZIP FOLDER
//   fetchwell-zipbench create FOLDER ZIP

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "common/text.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "extract") != 0 && std::strcmp(argv[1], "create") != 0)) {
    std::fprintf(stderr, "usage: %s extract ZIP FOLDER | create FOLDER ZIP\n", argv[0]);
    return 2;
  }
  const std::wstring from = fw::Utf8ToWide(argv[2]);
  const std::wstring to = fw::Utf8ToWide(argv[3]);
  std::wstring error;
  long calls = 0;
  bool ok;
  if (std::strcmp(argv[1], "extract") == 0) {
    ok = fw::ExtractZip(from, to, error, [&](std::int32_t, std::int32_t) { return ++calls > 0; });
  } else {
    ok = fw::CreateZipFromFolder(from, to, error, [&](std::int32_t) { return ++calls > 0; });
  }
  if (!ok) {
    std::fprintf(stderr, "%s\n", fw::WideToUtf8(error).c_str());
    return 1;
  }
  std::printf("%ld progress calls\n", calls);
  return 0;
}
