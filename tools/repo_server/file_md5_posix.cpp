/*
 * Hashes a file with OpenSSL's MD5 in 256 KiB reads and brackets the reading with two fstat calls
 * on the same descriptor, so a sum is only returned when both give the same FileVersion. The clock
 * is read once before hashing. How long before that moment the change time lies decides whether
 * the sum is settled.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "common/unique_fd_posix.h"
#include "repo_server/file_md5.h"

namespace fw {
namespace {

constexpr std::size_t kChunkBytes = 262144;

FileVersion VersionOf(const struct stat& info) {
  // Both times are in nanoseconds: 5 s and 7 ns give 5000000007.
  return {static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

std::string Hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so 0xa7 gives "a7"; MD5's 16 bytes make 32 characters.
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

std::optional<FileVersion> ReadFileVersion(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return VersionOf(info);
}

std::int64_t SystemWallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

FileDigest HashFile(const std::string& path, const WallClock& clock, const std::function<bool()>& keepGoing) {
  FileDigest result;
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat before {};
  // O_NOFOLLOW makes the open fail on a symbolic link, and fstat checks what was actually opened
  // rather than the path.
  if (!in.IsValid() || ::fstat(in.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return result;
  result.version = VersionOf(before);
  const std::int64_t readStartNs = clock ? clock() : SystemWallClockNs();

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return result;
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    // keepGoing is asked before every read, so a stop waits for at most one chunk.
    if (keepGoing && !keepGoing()) return result;
    const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return result;
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return result;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return result;

  // A writer that raced the read leaves a sum of no version at all.
  struct stat after {};
  if (::fstat(in.Get(), &after) != 0) return result;
  if (!(VersionOf(after) == result.version)) {
    result.changedWhileRead = true;
    return result;
  }
  result.md5 = Hex(digest, length);
  // The gap must be strictly more than 2 s: a ctime of 10.0 s read at 12.5 s is settled, while one
  // read at 12.0 s is not and is hashed again next time.
  result.settled = readStartNs - result.version.ctimeNs > kSettledAfterNs;
  return result;
}

}  // namespace fw
