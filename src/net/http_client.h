#pragma once
// HttpClient: Fetchwell's only way to reach its update server. HTTPS GET into
// memory (small text endpoints) and resumable downloads into files, plus the
// repository operations (listings, versions, packages, verified downloads),
// which are defined under repo/.
//
// Threads: requests and repository reads only read the object and may run on
// several threads at once; each request opens and closes its own curl handle.
// CheckServer, DiscoverVersions and the setters write it and must run before
// any other thread uses the client.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_ranges.h"
#include "repo/release_policy.h"
#include "repo/release_trust.h"
#include "repo/repo_types.h"

namespace fw {

class GrowingFileDigest;
struct ReleaseManifest;

namespace net_detail {
struct RequestSettings;
struct ProxyChoice;
}  // namespace net_detail

// One update server; its index in the client's list is its identity.
struct ServerEntry {
  std::wstring label;  // what the user sees
  std::wstring url;    // base URL ending with "/"
};

enum class FetchResult {
  Ok = 0,
  NotFound = 1,   // the server answered 404
  Cancelled = 2,  // the progress callback returned false (downloads only)
  Failed = 3,     // anything else; an error text is always set
};

// (bytes done, bytes total or 0 when unknown) -> true to go on, false to cancel.
// Called on the downloading thread once per received chunk.
using TransferProgressFn = std::function<bool(std::uint64_t bytesDone, std::uint64_t bytesTotal)>;

// Sleeps between download attempts; replaceable so tests need not wait.
using RetryPauseFn = std::function<void(std::chrono::milliseconds pause)>;

// Told once a second while a failed download attempt waits for the next:
// the whole seconds left and why the attempt failed. False cancels the
// download. Called on the downloading thread.
using RetryWaitFn = std::function<bool(std::chrono::seconds left, const std::wstring& reason)>;

// Asked while a request runs (on the requesting thread); true stops it.
using AbortCheckFn = std::function<bool()>;

// A proxy the system settings send requests through.
struct ProxyUse {
  std::wstring proxyUrl;  // "http://host:port"
  std::wstring source;    // where it is set: "the Windows settings"
};

// Told once per proxy and client, on the thread of the first request through it.
using ProxyReportFn = std::function<void(const ProxyUse& use)>;

// The log line for a proxy in use: "Using the proxy URL (from SOURCE)."
std::wstring ProxyUseText(const ProxyUse& use);

// A transfer slower than this over a whole window is stalled: it fails and,
// in a download, goes through the normal retry.
constexpr std::uint64_t kDefaultStallBytesPerSecond = 1024;
constexpr std::chrono::milliseconds kDefaultStallWindow{60000};
// The most a download may write when the server announces no length.
constexpr std::chrono::milliseconds kDefaultMemoryAnswerLimit{120000};
constexpr std::uint64_t kDefaultUnannouncedLengthCeiling = std::uint64_t{4} << 30;

// curl's text for a CURLcode in the form "TEXT (code N)"; "Network error (code N)"
// when curl has no text for it.
std::wstring HttpErrorText(long curlCode);

class HttpClient {
 public:
  // The most an answer kept in memory may hold (a release manifest excepted).
  static constexpr std::size_t kMaxMemoryAnswerBytes = 4194304;

  // A client with no servers: only DownloadToFile and GetToMemory are of use.
  HttpClient();
  // Takes the server list; a "/" is appended to every non-empty URL lacking one.
  // Current server 0; the product table is built with empty version lists.
  explicit HttpClient(std::vector<ServerEntry> servers);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when the HTTP library could not be initialised; every request then
  // fails with "HTTP initialization failed".
  bool IsOpen() const { return sessionOpen_; }
  const std::vector<ServerEntry>& Servers() const { return servers_; }
  const std::vector<std::wstring>& BaseUrls() const { return baseUrls_; }
  int CurrentServer() const { return currentServer_; }
  const std::vector<ProductInfo>& Products() const { return products_; }

  // CA bundle that replaces the system trust store. At construction it is taken
  // from SSL_CERT_FILE, else CURL_CA_BUNDLE, when set; tests may name their own CA.
  void SetTrustedCaFile(const std::wstring& caFile) { caFile_ = caFile; }
  // Replaces the pause between download attempts (default: sleep).
  void SetRetryPause(RetryPauseFn pause);
  // Replaces the stall limit (default 1 KB/s over 60 s).
  void SetStallLimit(std::uint64_t bytesPerSecond, std::chrono::milliseconds window);
  // Replaces the time an answer kept in memory (a listing, a sum, a length)
  // may take as a whole (default 120 s): a trickle just above the stall
  // limit must not hold a listing for an hour.
  void SetMemoryAnswerLimit(std::chrono::milliseconds limit) { memoryAnswerLimit_ = limit; }
  // Replaces the ceiling of a download without an announced length (default 4 GB).
  void SetUnannouncedLengthCeiling(std::uint64_t bytes) { unannouncedCeiling_ = bytes; }
  // Every request asks check while it runs (on the thread that runs the
  // request: a verified download asks for its sum on a thread of its own) and
  // stops with "Cancelled" when it answers true; empty: never. Set it only
  // while no other thread uses the client.
  void SetAbortCheck(AbortCheckFn check) { abortCheck_ = std::move(check); }
  // Told of each proxy the system's settings choose (libcurl's own choice
  // from the environment is not reported), once per proxy, before the first
  // request through it; a proxy used while no report was set is told at its
  // next use. Set it only while no other thread uses the client.
  void SetProxyReport(ProxyReportFn report) { proxyReport_ = std::move(report); }
  // Sends every request through proxyUrl ("http://host:port"), or with
  // empty proxyUrl straight to the server, whatever the system or the
  // environment would choose; source names where this was set, for the log.
  // Set it only while no other thread uses the client.
  void SetFixedProxy(const std::wstring& proxyUrl, const std::wstring& source);
  // Appends a server (one the user typed) and returns its index. Only while
  // no other thread uses the client.
  int AddServer(ServerEntry server);

  // The keys a signed repository is checked with, and where the highest
  // serials are kept (repo/release_trust.h). Without keys (the default)
  // nothing is checked beyond the MD5 sums. Set it before CheckServer, while
  // no other thread uses the client.
  void SetReleaseTrust(ReleaseTrust trust);
  // Told of the release check's findings (the manifest accepted, a build
  // left out, a repository used unsigned) on the thread that found them;
  // each text once per client. Set it while no other thread uses the client.
  void SetReleaseReport(ReleaseReportFn report) { releaseReport_ = std::move(report); }
  // The current server's verified release manifest; null without trusted keys.
  const ReleaseManifest* VerifiedManifest() const { return manifest_.get(); }
  // Where this machine stands in rollouts (the settings file's "rollout").
  // Set it while no other thread uses the client.
  void SetRolloutRank(RolloutRank rank) { rolloutRank_ = rank; }
  // The builds the current server's verified release revokes, listed or
  // not; empty without trusted keys.
  std::vector<Revocation> Revocations() const;

  // GET with no-cache headers, body collected in memory (at most 4 MiB: more is
  // "Response too large"). Ok only for 200; 404 gives NotFound with "HTTP 404",
  // another status Failed with "HTTP N"; the body and status (0 without an
  // answer) are handed back in every case.
  FetchResult GetToMemory(const std::wstring& url, std::string& body, std::wstring& error,
                          std::uint32_t* status = nullptr) const;

  // The length of the file at url, from the answer to a one-byte range
  // request (only the headers are read). Ok with length set; NotFound for
  // 404; Failed with the reason otherwise.
  FetchResult GetRemoteLength(const std::wstring& url, std::uint64_t& length, std::wstring& error) const;

  // Downloads url into filePath, resuming a partial file with a range request;
  // up to 4 attempts with 1, 2, 3 s pauses for transient failures (a stalled
  // transfer is one). A 404 or 5xx answer never touches the file. A body
  // longer than the length the server announced, or past the ceiling when it
  // announced none, fails at once. On Cancelled ("Cancelled") and Failed the
  // partial file stays for a later resume.
  FetchResult DownloadToFile(const std::wstring& url, const std::wstring& filePath,
                             const TransferProgressFn& progress, std::wstring& error) const;

  // Fetches the ranges of the file at url (fileSize bytes long) in one
  // request; the ranges must be sorted and apart (MergeRanges). onData gets
  // every asked byte once, in file order. Ok when all arrived; Cancelled when
  // onData or the abort check stopped it; NotFound for 404; Failed with the
  // reason otherwise, answer telling whether the server answered with the
  // whole file, answers ranges (the transfer failed), or gave an answer that
  // does not match the request.
  enum class RangeAnswer { Ranges, WholeFile, Unusable };
  FetchResult FetchRanges(const std::wstring& url, const std::vector<ByteRange>& ranges,
                          std::uint64_t fileSize, const RangeDataFn& onData, RangeAnswer& answer,
                          std::wstring& error) const;

  // Fetches every byte of the ranges (sorted and apart) of the file at url,
  // each once in file order, as well as the server lets it: many ranges per
  // request while it answers them so; after a 416, a single-part or whole-file
  // answer, or a multipart answer cut short, the rest one range per request
  // (ranges close together joined), from the first byte not yet delivered. A
  // server found to take one range per request is asked so for the rest of
  // the run. log gets a line when the way changes. Results as FetchRanges.
  FetchResult FetchAllRanges(const std::wstring& url, const std::vector<ByteRange>& ranges,
                             std::uint64_t fileSize, const RangeDataFn& onData,
                             const std::function<void(const std::wstring&)>& log, RangeAnswer& answer,
                             std::wstring& error) const;

  // --- Repository operations (repo/); all use the current server. ---

  // The current server's release manifest as published, without a signature
  // check (a client without trusted keys matches it against the server's MD5
  // sums before using any of it). Ok, NotFound when none is published, or
  // Failed with the reason. Without a verified manifest, rollouts and
  // revocations in it are reported once as ignored.
  FetchResult FetchPublishedManifest(ReleaseManifest& manifest, std::wstring& error) const;

  // Names in the folder (path relative to /ApplicationUpdate/). Failed (never
  // NotFound) with "PATH could not be listed\r\nHOST: REASON\r\n".
  FetchResult ListFolder(const std::wstring& folderPath, std::vector<FileListEntry>& names,
                         std::wstring& error) const;
  // Makes the server current (even when the check fails), accepts it when its
  // updater folder holds a zip and, with trusted keys, its release manifest
  // is signed by one of them, current and not older than one seen before;
  // then discovers the products' versions.
  bool CheckServer(int serverIndex, std::wstring& error);
  // The ".zip" files of the folder, file names descending. An empty list is
  // success. With a verified manifest, files it does not name are left out (reported),
  // revoked ones too (added to *revoked when given), and each file's rollout is set.
  bool ListPackages(const std::wstring& folderPath, std::vector<BuildInfo>& packages, std::wstring& error,
                    std::vector<Revocation>* revoked = nullptr) const;
  // With the verified manifest: false (reported, and added to *revoked) for a
  // revoked package; else sets its rollout share and whether it is offered here.
  bool ApplyReleasePolicy(BuildInfo& package, std::vector<Revocation>* revoked) const;
  // Fills every product's version list from the server; silent on failure.
  void DiscoverVersions();
  // Packages of kind "resource" or "config" for the version, falling back to
  // the product-wide folder when the version's own folder holds none.
  bool ListKindPackages(const ProductInfo& product, const VersionInfo& version, const std::wstring& kind,
                        std::vector<BuildInfo>& packages, std::wstring& error) const;
  // Builds, resources, ext and configs of one version and channel.
  bool ReadChannelLists(const ProductInfo& product, const VersionInfo& version, ReleaseChannel channel,
                        PackageLists& lists, std::wstring& error) const;
  // The MD5 sum the server publishes for the package, 32 lower-case hex digits;
  // Failed with "MD5 not available on server" for any other body.
  FetchResult GetServerMd5(int serverIndex, const BuildInfo& package, std::wstring& md5,
                           std::wstring& error) const;
  // MD5 sum (asked for on a thread of its own while the file arrives; the
  // file is hashed as it is written), download with resumption, hash check. Ok (package.size set),
  // Cancelled (partial file kept) or Failed (error "FILE download
  // failed\r\nHOST: REASON\r\n"). After a failed transfer or an unobtainable
  // sum the partial file is kept for a later resume; a file that fails the
  // check (after one fresh try) or is gone from the server is deleted. With a
  // verified manifest the file must also be named there and match its size
  // (the download stops past it) and SHA-256. Never NotFound.
  FetchResult DownloadVerified(BuildInfo& package, const std::wstring& localPath,
                               const TransferProgressFn& progress, std::wstring& error) const;
  // The same, telling retryWait (may be empty) of each pause before a new attempt.
  FetchResult DownloadVerified(BuildInfo& package, const std::wstring& localPath,
                               const TransferProgressFn& progress, const RetryWaitFn& retryWait,
                               std::wstring& error) const;

 private:
  std::wstring CurrentBaseUrl() const;
  // Settings every request shares: trust store, stall limit, abort check,
  // and the proxy for settings.url, which must be set before.
  void ApplyCommonSettings(net_detail::RequestSettings& settings) const;
  // Reports the settings' proxy unless it was reported before.
  void ReportProxy(const net_detail::RequestSettings& settings) const;
  // The text for a transfer that the stall limit or the abort check stopped.
  std::wstring StoppedTransferText(int stop) const;
  // GetToMemory that also stops, as a cancel would, once *stop is set.
  FetchResult GetToMemoryUntil(const std::wstring& url, std::string& body, std::wstring& error,
                               std::uint32_t* status, const std::atomic<bool>* stop,
                               std::size_t maxBytes = kMaxMemoryAnswerBytes) const;
  // GetServerMd5 that also stops once *stop is set.
  FetchResult GetServerMd5Until(int serverIndex, const BuildInfo& package, std::wstring& md5,
                                std::wstring& error, const std::atomic<bool>* stop) const;
  // DownloadToFile that feeds digest (when given) with the file as it is
  // written, stops, as a cancel would, once *stop is set, and tells
  // retryWait (when given) of each pause. sizeLimit (0: none) is a length
  // the file may never pass.
  FetchResult DownloadToFileWith(const std::wstring& url, const std::wstring& filePath,
                                 const TransferProgressFn& progress, std::wstring& error,
                                 GrowingFileDigest* digest, const std::atomic<bool>* stop,
                                 std::uint64_t sizeLimit, const RetryWaitFn* retryWait = nullptr) const;
  // FetchRanges asking the server for `request` (covering `wanted`); only
  // the wanted bytes are delivered.
  FetchResult FetchRangesCovering(const std::wstring& url, const std::vector<ByteRange>& request,
                                  const std::vector<ByteRange>& wanted, std::uint64_t fileSize,
                                  const RangeDataFn& onData, RangeAnswer& answer, std::wstring& error) const;
  // Fetches, checks and keeps the current server's release manifest (CheckServer).
  bool LoadReleaseManifest(std::wstring& error);
  // The machine's id, when the accepted manifest rolls builds out (reported when it cannot be had).
  void LoadMachinePlace();
  // The key a trusted key vouches for in the statement @key-ID.pub; nullopt
  // with the reason when there is none or it does not hold.
  std::optional<TrustedKey> LoadKeyStatement(const KeyId& id, std::wstring& error) const;
  // Why the verified manifest does not offer the file at path (below /ApplicationUpdate/).
  std::wstring NotInManifestReason(const std::wstring& path) const;
  // Reports text once per client through the release report.
  void ReportRelease(ReleaseFinding finding, const std::wstring& text) const;

  bool sessionOpen_ = false;
  std::vector<ServerEntry> servers_;
  std::vector<std::wstring> baseUrls_;
  int currentServer_ = 0;
  std::vector<ProductInfo> products_;
  std::wstring caFile_;
  RetryPauseFn retryPause_;
  std::uint64_t stallBytesPerSecond_ = kDefaultStallBytesPerSecond;
  std::chrono::milliseconds stallWindow_ = kDefaultStallWindow;
  std::uint64_t unannouncedCeiling_ = kDefaultUnannouncedLengthCeiling;
  std::chrono::milliseconds memoryAnswerLimit_ = kDefaultMemoryAnswerLimit;
  AbortCheckFn abortCheck_;
  ProxyReportFn proxyReport_;
  std::unique_ptr<net_detail::ProxyChoice> fixedProxy_;  // null: the system's choice
  ReleaseTrust releaseTrust_;
  ReleaseReportFn releaseReport_;
  std::shared_ptr<const ReleaseManifest> manifest_;
  RolloutRank rolloutRank_ = RolloutRank::Normal;
  std::string machineId_;  // empty: none could be had, and only full rollouts are offered
  mutable std::mutex releaseReportMutex_;
  mutable std::set<std::wstring> releaseReported_;  // guarded by releaseReportMutex_
  mutable std::mutex reportedMutex_;
  mutable std::set<std::string> reportedProxies_;  // guarded by reportedMutex_
  mutable std::mutex rangeWaysMutex_;
  mutable std::set<std::string> singleRangeHosts_;  // guarded by rangeWaysMutex_: scheme, host and port
};

// The error text of a transfer stopped for being too slow.
std::wstring StalledTransferText(std::uint64_t bytesPerSecond, std::chrono::milliseconds window);

}  // namespace fw
