#include "common/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "common/system_error.h"
#include "common/text.h"
#include "common/unique_fd_posix.h"

namespace fw {
namespace {

constexpr std::size_t kChunkBytes = 1024 * 1024;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

int OpenForHashing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

struct Digest {
  const EVP_MD* md = nullptr;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
};

// A started digest; md stays null when the algorithm or its length is unknown.
Digest StartDigest(const std::wstring& algorithm, std::size_t digestLength) {
  Digest digest;
  const EVP_MD* md = EVP_get_digestbyname(WideToUtf8(algorithm).c_str());
  if (!md || digestLength == 0 || static_cast<std::size_t>(EVP_MD_get_size(md)) != digestLength) {
    return digest;
  }
  digest.ctx.reset(EVP_MD_CTX_new());
  if (digest.ctx && EVP_DigestInit_ex(digest.ctx.get(), md, nullptr) == 1) digest.md = md;
  return digest;
}

std::wstring FinishDigest(Digest& digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.ctx.get(), value, &length) != 1) return {};
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[value[i] >> 4];
    hex += kHex[value[i] & 0x0F];
  }
  return hex;
}

// Hashes the open file; empty text when any digest step fails.
std::wstring HashOpenFile(int fd, const std::wstring& algorithm, std::size_t digestLength) {
  Digest digest = StartDigest(algorithm, digestLength);
  if (!digest.md) return {};
  std::vector<unsigned char> buffer(kChunkBytes);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // a failed read ends the data like the end of the file
    if (EVP_DigestUpdate(digest.ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return {};
  }
  return FinishDigest(digest);
}

}  // namespace

struct StreamingDigest::State {
  std::wstring algorithm;
  std::size_t digestLength = 0;
  Digest digest;
  bool failed = false;
};

StreamingDigest::StreamingDigest(const std::wstring& algorithm, std::size_t digestLength)
    : state_(std::make_unique<State>()) {
  state_->algorithm = algorithm;
  state_->digestLength = digestLength;
  Reset();
}

StreamingDigest::~StreamingDigest() = default;
StreamingDigest::StreamingDigest(StreamingDigest&&) noexcept = default;
StreamingDigest& StreamingDigest::operator=(StreamingDigest&&) noexcept = default;

bool StreamingDigest::IsValid() const { return state_ && state_->digest.md != nullptr; }

bool StreamingDigest::Update(const void* data, std::size_t length) {
  if (!IsValid() || state_->failed) return false;
  if (length != 0 && EVP_DigestUpdate(state_->digest.ctx.get(), data, length) != 1) state_->failed = true;
  return !state_->failed;
}

void StreamingDigest::Reset() {
  if (!state_) return;
  state_->digest = StartDigest(state_->algorithm, state_->digestLength);
  state_->failed = false;
}

std::wstring StreamingDigest::FinishHex() {
  std::wstring hex;
  if (IsValid() && !state_->failed) hex = FinishDigest(state_->digest);
  Reset();
  return hex;
}

std::wstring FileHash(const std::wstring& path, const std::wstring& algorithm, std::size_t digestLength,
                      std::wstring* error) {
  const UniqueFd file(OpenForHashing(WideToSystemBytes(path)));
  if (!file.IsValid()) {
    if (error) *error = L"Failed to open file: " + path + L" - " + SystemErrorText(LastSystemError());
    return {};
  }
  std::wstring hex = HashOpenFile(file.Get(), algorithm, digestLength);
  if (hex.empty() && error) *error = L"Failed to compute file hash: " + path;
  return hex;
}

std::wstring DataHash(std::string_view data, const std::wstring& algorithm, std::size_t digestLength) {
  Digest digest = StartDigest(algorithm, digestLength);
  if (!digest.md || EVP_DigestUpdate(digest.ctx.get(), data.data(), data.size()) != 1) return {};
  return FinishDigest(digest);
}

}  // namespace fw
