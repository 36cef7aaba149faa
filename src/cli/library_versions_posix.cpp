/*
 * The digest library line on POSIX is OpenSSL's own version string.
 */
#include <openssl/crypto.h>

#include "cli/library_versions.h"

namespace fw {

std::string DigestLibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace fw
