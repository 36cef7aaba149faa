// A local CA and a server certificate for 127.0.0.1 and localhost, made with
// OpenSSL's own API so no external tool is needed.

#include <fcntl.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "repo_server/repo_server.h"

namespace fw {
namespace {

// Ten 365-day years, leap days ignored: 10 × 365 × 24 × 3600 = 315,360,000 seconds.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

// Deleters that let unique_ptr free OpenSSL objects and close FILEs on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using File = std::unique_ptr<FILE, FileClose>;

// The context ties subject and issuer together, so values such as "hash" and "keyid:always" are
// computed from their public keys. No configuration database is attached, so value must be
// complete in itself. The built extension is freed here because X509_add_ext adds a copy. Returns
// false when value does not parse or cannot be added.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// Whether the certificate's ECDSA signature has r and s of 32 bytes each.
bool HasFullLengthSignature(const X509* cert) {
  // The bit string holds the DER-encoded r and s. BN_num_bytes ignores leading zero bytes, so an r
  // or s whose top byte is zero counts 31 bytes and fails the check.
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (signature == nullptr) return false;
  const unsigned char* data = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* pair = d2i_ECDSA_SIG(nullptr, &data, ASN1_STRING_length(signature));
  if (pair == nullptr) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(pair, &r, &s);
  const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(pair);
  return full;
}

// A certificate for key, named commonName, signed by issuerKey (issuer null: self-signed).
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCa) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  if (!serialSet) return nullptr;

  // Version value 2 means X.509 v3, which the extensions need. notBefore is set an hour back, so a
  // client whose clock runs slightly behind still accepts the certificate.
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Fetchwell test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  // The subject name must be complete before this step, because it is copied as the issuer name.
  // When self-signed, the certificate is its own signer, so the authority key identifier comes
  // from its own key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  bool ok = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (isCa) {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (!ok) return nullptr;
  // Wine's certificate chain check refuses an ECDSA signature whose r or s is
  // shorter than the curve's 32 bytes (one in about 128 of each): signing
  // again draws another pair.
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Each X509_sign call draws a new random nonce, so retrying gives a new r and s. When all 64
    // attempts come out short, null is returned.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
    if (HasFullLengthSignature(cert.get())) return cert;
  }
  return nullptr;
}

// Opens path for writing with the given mode, replacing what is there.
File OpenForWrite(const std::string& path, mode_t mode) {
  // mode only takes effect when the file is created; a file already at path keeps its own mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  File file(::fdopen(fd, "w"));
  // When fdopen fails, the descriptor is still open and must be closed here. When it succeeds, the
  // FILE owns the descriptor.
  if (!file) ::close(fd);
  return file;
}

bool WriteCert(const std::string& path, X509* cert) {
  File file = OpenForWrite(path, 0644);
  // fflush reports write errors of the buffered PEM text, because the deleter's fclose result is
  // ignored.
  return file && PEM_write_X509(file.get(), cert) == 1 && std::fflush(file.get()) == 0;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
  File file = OpenForWrite(path, 0600);
  // With no cipher given, the key is written unencrypted, so only the 0600 mode protects it.
  return file && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         std::fflush(file.get()) == 0;
}

}  // namespace

bool EnsureTlsFiles(const std::string& tlsDir, TlsFiles& files, std::string& error) {
  namespace fs = std::filesystem;
  // files gets these paths even when the call fails.
  files = {tlsDir + "/ca.pem", tlsDir + "/server.pem", tlsDir + "/server-key.pem"};
  std::error_code ec;
  // Only existence is checked, not whether the files match. An exists() error counts as a missing
  // file and leads to regeneration.
  if (fs::exists(files.caFile, ec) && fs::exists(files.certFile, ec) && fs::exists(files.keyFile, ec))
    return true;
  fs::create_directories(tlsDir, ec);
  if (ec) {
    error = "cannot create " + tlsDir + ": " + ec.message();
    return false;
  }
  // Two separate P-256 keys, one for the CA and one for the server.
  Pkey caKey(EVP_EC_gen("P-256"));
  Pkey serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    error = "cannot generate keys";
    return false;
  }
  Cert ca = MakeCertificate(caKey.get(), "Fetchwell test CA", nullptr, caKey.get(), true);
  // The server certificate is made only when the CA certificate exists. It is issued by the CA and
  // signed with the CA key.
  Cert server = ca ? MakeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false) : nullptr;
  if (!server) {
    error = "cannot create certificates";
    return false;
  }
  // Written under temporary names and renamed, the CA last, so a folder that
  // holds ca.pem always holds a matching pair.
  const std::string suffix = ".tmp" + std::to_string(::getpid());
  const bool written = WriteKey(files.keyFile + suffix, serverKey.get()) &&
                       WriteCert(files.certFile + suffix, server.get()) &&
                       WriteCert(files.caFile + suffix, ca.get());
  if (written) {
    // Each rename runs only if the previous one succeeded, so ec holds the first failure.
    fs::rename(files.keyFile + suffix, files.keyFile, ec);
    if (!ec) fs::rename(files.certFile + suffix, files.certFile, ec);
    if (!ec) fs::rename(files.caFile + suffix, files.caFile, ec);
  }
  if (!written || ec) {
    // Files already renamed stay in place. Since ca.pem is renamed last, a later call finds it
    // missing and regenerates all three files.
    for (const auto& path : {files.keyFile, files.certFile, files.caFile}) fs::remove(path + suffix, ec);
    error = "cannot write the certificate files in " + tlsDir;
    return false;
  }
  return true;
}

}  // namespace fw
