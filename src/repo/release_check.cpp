// The signed release check: the current server's release manifest, its
// signature by a trusted key (or by a key a trusted key vouches for), its
// expiry and its serial against the highest seen before.

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"
#include "net/http_client.h"
#include "repo/machine_place.h"
#include "repo/product_table.h"
#include "repo/release_serials.h"
#include "signing/release_manifest.h"

namespace fw {
namespace {

// A manifest names every entry of every package; large products run to a
// few megabytes. Far more than that is not a manifest.
constexpr std::size_t kMostManifestBytes = std::size_t{256} << 20;
// Also caps each key statement and its signature fetched in LoadKeyStatement.
constexpr std::size_t kMostSignatureBytes = 8192;

// Seconds since the Unix epoch from the system clock; used only when the trust supplies no
// unixNow.
std::int64_t SystemUnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Linear search by key id; the returned pointer points into keys and is only valid while that
// vector is not changed.
const TrustedKey* FindKey(const std::vector<TrustedKey>& keys, const KeyId& id) {
  for (const auto& key : keys) {
    if (key.key.keyId == id) return &key;
  }
  return nullptr;
}

}  // namespace

// Dropping the manifest means the signed policy applies again only after LoadReleaseManifest
// succeeds under the new trust.
void HttpClient::SetReleaseTrust(ReleaseTrust trust) {
  releaseTrust_ = std::move(trust);
  manifest_.reset();
}

// Each distinct text is passed on once; the mutex guards only the set, and the callback runs after
// it is released.
void HttpClient::ReportRelease(ReleaseFinding finding, const std::wstring& text) const {
  if (!releaseReport_) return;
  {
    std::lock_guard lock(releaseReportMutex_);
    if (!releaseReported_.insert(text).second) return;
  }
  releaseReport_(finding, text);
}

// Checks run in order: key error, no keys (used unsigned), fetch and signature, parse, expiry,
// base path, serial. manifest_ is reset first and set only at the end, so any failure leaves it
// null.
bool HttpClient::LoadReleaseManifest(std::wstring& error) {
  manifest_.reset();
  if (!releaseTrust_.keyError.empty()) {
    error = releaseTrust_.keyError + L"\r\n";
    return false;
  }
  // With no trusted key this succeeds without a manifest; the listings then skip the file and
  // policy checks because manifest_ is null.
  if (releaseTrust_.keys.empty()) {
    ReportRelease(
        ReleaseFinding::Unsigned,
        L"The repository is used unsigned: no release key is trusted, so only the MD5 sums are checked.");
    return true;
  }
  const std::wstring base = CurrentBaseUrl();
  const std::wstring folderUrl = base + L"ApplicationUpdate/";
  const std::wstring manifestName = Utf8ToWide(std::string(kReleaseManifestName));
  const std::wstring signatureName = manifestName + Utf8ToWide(std::string(kSignatureSuffix));
  std::wstring keyText = L"no key";
  // fail always returns false, so each step can return its result directly. keyText is captured by
  // reference, so the message names the key once a signature has been parsed and "no key" before
  // that.
  const auto fail = [&](const std::wstring& file, const std::wstring& reason) {
    error = L"The signed release could not be verified: " + file + L" (" + keyText + L")\r\n" +
            EscapeControlCharacters(HostOfUrl(base)) + L": " + EscapeControlCharacters(reason) + L"\r\n";
    return false;
  };
  const auto fetch = [&](const std::wstring& name, std::size_t most, std::string& body,
                         std::wstring& reason) {
    const FetchResult fetched = GetToMemoryUntil(folderUrl + name, body, reason, nullptr, nullptr, most);
    // A 404 is reworded to say the repository is not signed; other failures keep the fetch's own
    // reason.
    if (fetched == FetchResult::NotFound) reason = L"not published (HTTP 404): the repository is not signed";
    return fetched == FetchResult::Ok;
  };

  std::string text;
  Signature signature;
  const TrustedKey* key = nullptr;
  std::vector<TrustedKey> endorsed;
  // Twice at most: a publish may replace the manifest between the two reads.
  for (int attempt = 1;; ++attempt) {
    // When verification fails on the first pass, both files are fetched again once, and a second
    // failure is final. Fetch, parse and key failures end the check at once, without a retry.
    std::string signatureText;
    std::wstring reason;
    if (!fetch(manifestName, kMostManifestBytes, text, reason)) return fail(manifestName, reason);
    if (!fetch(signatureName, kMostSignatureBytes, signatureText, reason)) return fail(signatureName, reason);
    std::string why;
    if (!ParseSignature(signatureText, signature, why)) return fail(signatureName, Utf8ToWide(why));
    keyText = L"key " + Utf8ToWide(KeyIdText(signature.keyId));
    key = FindKey(releaseTrust_.keys, signature.keyId);
    // A key vouched for on the first pass is found here on the second, so its statement is not
    // fetched again.
    if (!key) key = FindKey(endorsed, signature.keyId);
    if (!key) {
      std::wstring statementError;
      if (auto vouched = LoadKeyStatement(signature.keyId, statementError)) {
        endorsed.push_back(std::move(*vouched));
        key = &endorsed.back();
      } else {
        return fail(signatureName, L"signed by a key that is not trusted (" + statementError + L")");
      }
    }
    if (VerifySignature(key->key, text, signature, why)) break;
    if (attempt == 2) return fail(signatureName, Utf8ToWide(why));
  }

  auto manifest = std::make_shared<ReleaseManifest>();
  std::string why;
  if (!ParseReleaseManifest(text, *manifest, why)) return fail(manifestName, Utf8ToWide(why));
  // Expiry is compared in Unix seconds, so a now equal to expiresUnix still passes.
  const std::int64_t now = releaseTrust_.unixNow ? releaseTrust_.unixNow() : SystemUnixNow();
  if (now > manifest->expiresUnix) {
    return fail(manifestName, L"expired on " + Utf8ToWide(UtcTimeText(manifest->expiresUnix)) +
                                  L" (a stale release kept back from this client?)");
  }
  const std::string basePath = BasePathOfUrl(WideToUtf8(base));
  // An unbound manifest passes this check; the serial step below refuses it once a bound release
  // has been seen for this server.
  if (manifest->bound && manifest->basePath != basePath) {
    return fail(manifestName, L"it belongs to another repository: it names the base path " +
                                  Utf8ToWide(manifest->basePath) + L", this server's is " +
                                  Utf8ToWide(basePath));
  }
  std::wstring refusal;
  if (!releaseTrust_.stateFolder.empty()) {
    // Serials are kept per signing key id and base URL, so a different key or server starts its
    // own record.
    const std::pair<std::string, std::string> serialKey{KeyIdText(signature.keyId), WideToUtf8(base)};
    // Under the serials' lock from the look to the write, so that a run
    // beside this one neither loses this serial nor has its own lost.
    const auto decide = [&](ReleaseSerials& serials) {
      const auto seen = serials.find(serialKey);
      // An equal serial is accepted, so the same manifest can be loaded again; only a lower one is
      // refused, e.g. 6 after 7.
      if (seen != serials.end() && manifest->serial < seen->second.serial) {
        refusal =
            FormatText(L"serial %llu is older than serial %llu seen before (an older release replayed?)",
                       static_cast<unsigned long long>(manifest->serial),
                       static_cast<unsigned long long>(seen->second.serial));
        return false;
      }
      bool bindingSeen = false;
      // A binding seen for this base URL under any key counts, not only under the current key.
      for (const auto& [seenKey, seenRelease] : serials)
        bindingSeen = bindingSeen || (seenRelease.bound && seenKey.second == serialKey.second);
      if (!manifest->bound && bindingSeen) {
        refusal =
            L"it does not name its repository, although this server's releases did before (an older "
            L"release replayed, or another repository's?)";
        return false;
      }
      // operator[] creates a default record for a pair not seen before.
      KnownRelease& known = serials[serialKey];
      const KnownRelease before = known;
      known.serial = manifest->serial;
      // Once a pair has been seen bound, it stays bound.
      known.bound = known.bound || manifest->bound;
      // Reports whether anything changed so that the file is written only then: with serial 7
      // already stored and bound unchanged, a manifest with serial 7 returns false.
      return seen == serials.end() || before.serial != known.serial || before.bound != known.bound;
    };
    // Lock and write failures are reported as warnings inside UpdateReleaseSerials and do not stop
    // the check; only a refusal set by decide does.
    UpdateReleaseSerials(releaseTrust_.stateFolder, releaseTrust_.formerStateFolder, decide,
                         {[this](const std::wstring& line) { ReportRelease(ReleaseFinding::Warning, line); },
                          [this](const std::wstring& line) { ReportRelease(ReleaseFinding::Note, line); }});
  }
  // decide returns before touching the map when it refuses, so a refused serial is never stored.
  if (!refusal.empty()) return fail(manifestName, refusal);
  if (!manifest->bound) {
    ReportRelease(ReleaseFinding::Warning,
                  L"Warning: the signed release does not name its repository (published by an older "
                  L"fetchwell-repo-server publish); publish it again so that no other repository's release "
                  L"can pass for it.");
  }
  ReportRelease(ReleaseFinding::Verified,
                FormatText(L"Signed release verified: serial %llu, %s (%s), expires %s.",
                           static_cast<unsigned long long>(manifest->serial), keyText, key->source,
                           Utf8ToWide(UtcTimeText(manifest->expiresUnix))));
  // Set before LoadMachinePlace, which reads manifest_->rollouts.
  manifest_ = std::move(manifest);
  LoadMachinePlace();
  return true;
}

// Only a Normal rank under a manifest with rollouts needs the id; on failure machineId_ stays
// empty, which ApplyReleasePolicy treats as rank Last.
void HttpClient::LoadMachinePlace() {
  machineId_.clear();
  if (manifest_->rollouts.empty() || rolloutRank_ != RolloutRank::Normal) return;
  std::wstring why = L"no state folder";
  if (!releaseTrust_.stateFolder.empty() && LoadMachineId(releaseTrust_.stateFolder, machineId_, why)) return;
  ReportRelease(ReleaseFinding::Warning,
                L"Warning: " + why +
                    L"; builds still being rolled out are not offered to this machine "
                    L"until its id can be kept.");
}

// Copies the manifest's revocations as wide strings; the result is empty when no signed manifest
// is loaded.
std::vector<Revocation> HttpClient::Revocations() const {
  std::vector<Revocation> revocations;
  if (!manifest_) return revocations;
  for (const auto& [path, revocation] : manifest_->revocations) {
    revocations.push_back(
        {Utf8ToWide(path), Utf8ToWide(revocation.reason), Utf8ToWide(revocation.replacement)});
  }
  return revocations;
}

// Fetches and parses without any signature check; whether the repository is signed is judged by
// manifest_.
FetchResult HttpClient::FetchPublishedManifest(ReleaseManifest& manifest, std::wstring& error) const {
  const std::wstring url =
      CurrentBaseUrl() + L"ApplicationUpdate/" + Utf8ToWide(std::string(kReleaseManifestName));
  std::string text;
  const FetchResult fetched = GetToMemoryUntil(url, text, error, nullptr, nullptr, kMostManifestBytes);
  if (fetched != FetchResult::Ok) return fetched;
  std::string why;
  if (!ParseReleaseManifest(text, manifest, why)) {
    error = Utf8ToWide(why);
    return FetchResult::Failed;
  }
  // A host could write these records itself: unsigned, they mean nothing.
  if (!manifest_ && (!manifest.rollouts.empty() || !manifest.revocations.empty())) {
    // The note is given only when the client has no signed manifest and the fetched one carries
    // rollouts or revocations.
    ReportRelease(ReleaseFinding::Note,
                  L"The release manifest's rollouts and revocations are ignored: the repository is used "
                  L"unsigned, so nothing shows they come from the publisher.");
  }
  return FetchResult::Ok;
}

// The statement's name is built from the prefix, the key id text and the suffix, and its signature
// sits beside it with the signature suffix added.
std::optional<TrustedKey> HttpClient::LoadKeyStatement(const KeyId& id, std::wstring& error) const {
  const std::wstring name =
      Utf8ToWide(std::string(kKeyStatementPrefix) + KeyIdText(id) + std::string(kKeyStatementSuffix));
  const std::wstring folderUrl = CurrentBaseUrl() + L"ApplicationUpdate/";
  std::string statement, signatureText;
  std::wstring reason;
  // The signature is fetched only when the statement was, so reason comes from whichever fetch
  // failed.
  if (GetToMemoryUntil(folderUrl + name, statement, reason, nullptr, nullptr, kMostSignatureBytes) !=
          FetchResult::Ok ||
      GetToMemoryUntil(folderUrl + name + Utf8ToWide(std::string(kSignatureSuffix)), signatureText, reason,
                       nullptr, nullptr, kMostSignatureBytes) != FetchResult::Ok) {
    error = L"no statement " + name + L" from a trusted key: " + reason;
    return std::nullopt;
  }
  Signature signature;
  PublicKey vouched;
  std::string why;
  if (!ParseSignature(signatureText, signature, why) || !ParsePublicKey(statement, vouched, why)) {
    error = name + L": " + Utf8ToWide(why);
    return std::nullopt;
  }
  // Only a trusted key itself vouches: trust is not handed on twice.
  const TrustedKey* by = FindKey(releaseTrust_.keys, signature.keyId);
  if (!by) {
    error = name + L" is signed by key " + Utf8ToWide(KeyIdText(signature.keyId)) + L", which is not trusted";
    return std::nullopt;
  }
  if (!VerifySignature(by->key, statement, signature, why)) {
    error = name + L": " + Utf8ToWide(why);
    return std::nullopt;
  }
  // Both the key inside the statement and the signed trusted comment must name the requested id,
  // so a statement made for one key cannot be reused for another.
  if (vouched.keyId != id || signature.trustedComment != std::string(kKeyStatementComment) + KeyIdText(id)) {
    error = name + L" does not name key " + Utf8ToWide(KeyIdText(id));
    return std::nullopt;
  }
  // The source names the vouching key, and the verified report shows it.
  return TrustedKey{vouched,
                    L"vouched for by key " + Utf8ToWide(KeyIdText(by->key.keyId)) + L", " + by->source};
}

}  // namespace fw
