// Digests through OpenSSL's EVP interface.

#include "common/file_hash.h"

#include <memory>

#include <openssl/evp.h>

#include "common/digest_source.h"
#include "common/text.h"

namespace fw {
namespace {

// Lets unique_ptr release an EVP context through OpenSSL's own free function.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// md is set only after the context is initialised, so a non-null md means the context can take
// data.
struct Digest {
  const EVP_MD* md = nullptr;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
};

// A started digest; md stays null when the algorithm or its length is unknown.
Digest StartDigest(const std::wstring& algorithm, std::size_t digestLength) {
  Digest digest;
  const EVP_MD* md = EVP_get_digestbyname(WideToUtf8(algorithm).c_str());
  // For example, "SHA256" with 32 passes, but "SHA256" with 16 fails because the sizes differ.
  if (!md || digestLength == 0 || static_cast<std::size_t>(EVP_MD_get_size(md)) != digestLength) {
    return digest;
  }
  digest.ctx.reset(EVP_MD_CTX_new());
  // Leaving md null also covers a failed allocation or init, so IsValid reports these as unknown.
  if (digest.ctx && EVP_DigestInit_ex(digest.ctx.get(), md, nullptr) == 1) digest.md = md;
  return digest;
}

std::wstring FinishDigest(Digest& digest) {
  // EVP_MAX_MD_SIZE holds any OpenSSL digest. The actual length comes back through length.
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.ctx.get(), value, &length) != 1) return {};
  return DigestHex(value, length);
}

}  // namespace

// Keeps the algorithm and length so that Reset can build a fresh context, because a finished
// context takes no more data.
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

// Zero-length input is accepted without calling OpenSSL. After one failed update, failed stays set
// and later calls return false.
bool StreamingDigest::Update(const void* data, std::size_t length) {
  if (!IsValid() || state_->failed) return false;
  if (length != 0 && EVP_DigestUpdate(state_->digest.ctx.get(), data, length) != 1) state_->failed = true;
  return !state_->failed;
}

void StreamingDigest::Reset() {
  if (!state_) return;
  // Replacing the Digest frees the old context through its unique_ptr.
  state_->digest = StartDigest(state_->algorithm, state_->digestLength);
  state_->failed = false;
}

std::wstring StreamingDigest::FinishHex() {
  std::wstring hex;
  // FinishHex always resets, even after a failure, so the same object can start a new stream.
  if (IsValid() && !state_->failed) hex = FinishDigest(state_->digest);
  Reset();
  return hex;
}

}  // namespace fw
