// Downloads checked against the MD5 sum the server publishes.

#include <atomic>
#include <thread>

#include "common/file_hash.h"
#include "common/file_system.h"
#include "common/file_write.h"
#include "common/growing_file_digest.h"
#include "common/text.h"
#include "net/http_client.h"
#include "repo/product_table.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

bool IsLowerHexDigest(const std::wstring& text) {
  if (text.size() != 32) return false;
  for (const wchar_t c : text) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// The size and SHA-256 the signed manifest gives; false with the reason otherwise.
bool MatchesSignedFile(const std::wstring& localPath, const ManifestFile& signedFile, std::wstring& reason) {
  if (GetFileSizeNoFollow(localPath) != signedFile.size) {
    reason = L"size differs from the signed release manifest";
    return false;
  }
  std::wstring hashError;
  const std::wstring sha256 = FileHash(localPath, L"SHA256", 32, &hashError);
  if (sha256.empty()) {
    reason = hashError;
    return false;
  }
  if (WideToUtf8(sha256) != signedFile.sha256) {
    reason = L"SHA-256 differs from the signed release manifest";
    return false;
  }
  return true;
}

}  // namespace

FetchResult HttpClient::GetServerMd5(int serverIndex, const BuildInfo& package, std::wstring& md5,
                                     std::wstring& error) const {
  return GetServerMd5Until(serverIndex, package, md5, error, nullptr);
}

FetchResult HttpClient::GetServerMd5Until(int serverIndex, const BuildInfo& package, std::wstring& md5,
                                          std::wstring& error, const std::atomic<bool>* stop) const {
  md5.clear();
  if (static_cast<unsigned>(serverIndex) >= baseUrls_.size()) {
    error = L"Invalid server";
    return FetchResult::Failed;
  }
  const std::wstring url = baseUrls_[static_cast<std::size_t>(serverIndex)] +
                           L"filemd5.php?FilePath=/ApplicationUpdate/" + package.path;
  std::string body;
  const FetchResult fetched = GetToMemoryUntil(url, body, error, nullptr, stop);
  if (fetched != FetchResult::Ok) return fetched;
  md5 = ToLowerAscii(Trim(Utf8ToWide(body)));
  if (!IsLowerHexDigest(md5)) {
    error = L"MD5 not available on server";
    return FetchResult::Failed;
  }
  return FetchResult::Ok;
}

FetchResult HttpClient::DownloadVerified(BuildInfo& package, const std::wstring& localPath,
                                         const TransferProgressFn& progress, std::wstring& error) const {
  return DownloadVerified(package, localPath, progress, RetryWaitFn(), error);
}

FetchResult HttpClient::DownloadVerified(BuildInfo& package, const std::wstring& localPath,
                                         const TransferProgressFn& progress, const RetryWaitFn& retryWait,
                                         std::wstring& error) const {
  // A signed release names every file it offers, with its size and SHA-256.
  const ManifestFile* signedFile = nullptr;
  if (manifest_) {
    const auto named = manifest_->files.find(WideToUtf8(package.path));
    if (named == manifest_->files.end()) {
      error = EscapeControlCharacters(package.fileName) + L" download failed\r\n" +
              EscapeControlCharacters(HostOfUrl(CurrentBaseUrl())) + L": " +
              NotInManifestReason(package.path) + L"\r\n";
      return FetchResult::Failed;
    }
    signedFile = &named->second;
  }
  // The sum is asked for while the file arrives (a server may take as long
  // to hash the file as to send it); the check waits for both. A sum that
  // cannot be had stops the transfer and is the failure reported, as when it
  // was asked for first.
  std::wstring expected;
  std::wstring sumError;
  std::atomic<bool> sumFailed{false};
  std::atomic<bool> stopSum{false};
  std::thread sumRequest([&] {
    if (GetServerMd5Until(currentServer_, package, expected, sumError, &stopSum) != FetchResult::Ok)
      sumFailed = true;
  });
  const auto sumArrived = [&] {
    if (sumRequest.joinable()) sumRequest.join();
    return !sumFailed.load();
  };
  struct JoinOnExit {
    std::thread& thread;
    std::atomic<bool>& stop;
    ~JoinOnExit() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joinOnExit{sumRequest, stopSum};

  // The file is hashed as it is written; a resumed file's earlier part while the rest arrives.
  GrowingFileDigest digest(L"MD5", 16);
  const std::wstring url = CurrentBaseUrl() + L"ApplicationUpdate/" + package.path;
  // A file left by an earlier attempt may hold other bytes than the server
  // has now (a republished package); when the finished file does not match,
  // it is fetched once more from nothing before the download counts as failed.
  bool mayStartOver = GetFileSizeNoFollow(localPath) > 0;
  std::wstring reason;
  // Bytes that only failed to arrive stay for the next attempt, run or start
  // to resume: they are checked against the sum like everything else. Bytes
  // that are known to be wrong, or of a package the server no longer has, go.
  bool discard = false;
  for (;;) {
    const FetchResult downloaded = DownloadToFileWith(url, localPath, progress, reason, &digest, &sumFailed,
                                                      signedFile ? signedFile->size : 0, &retryWait);
    if (downloaded == FetchResult::Cancelled && !sumFailed.load()) {
      error = reason;
      return FetchResult::Cancelled;  // the partial file stays for a later resume
    }
    if (downloaded != FetchResult::Ok) {
      discard = downloaded == FetchResult::NotFound;
      break;
    }
    std::wstring hashError;
    const std::wstring actual = digest.Finish(localPath, &hashError);
    if (!sumArrived()) break;
    discard = true;
    if (actual.empty()) {
      reason = hashError;
      break;
    }
    if (actual == expected) {
      if (signedFile && !MatchesSignedFile(localPath, *signedFile, reason)) break;
      package.size = GetFileSizeNoFollow(localPath);
      package.md5 = actual;
      return FetchResult::Ok;
    }
    reason = L"MD5 mismatch";
    if (!mayStartOver) break;
    mayStartOver = false;
    RemoveFile(localPath);
  }
  if (!sumArrived()) {
    reason = sumError;
    discard = false;
  }
  if (discard) RemoveFile(localPath);
  // The two lines are the server's names and texts, shown but never allowed to add lines of their own.
  error = EscapeControlCharacters(package.fileName) + L" download failed\r\n" +
          EscapeControlCharacters(HostOfUrl(CurrentBaseUrl())) + L": " + EscapeControlCharacters(reason) +
          L"\r\n";
  return FetchResult::Failed;
}

}  // namespace fw
