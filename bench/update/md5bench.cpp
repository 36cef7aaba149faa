// fetchwell-md5bench: FileHash MD5 of one file, printed as md5sum prints it,
// so a script can time it against md5sum.
//   fetchwell-md5bench FILE

#include <cstdio>
#include <string>

#include "common/file_hash.h"
#include "common/text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::wstring error;
  const std::wstring hex = fw::FileHash(fw::Utf8ToWide(argv[1]), L"MD5", 16, &error);
  if (hex.empty()) {
    std::fprintf(stderr, "%s\n", fw::WideToUtf8(error).c_str());
    return 1;
  }
  std::printf("%s  %s\n", fw::WideToUtf8(hex).c_str(), argv[1]);
  return 0;
}
