/*
 * On Windows the digest line is fixed text; no version is queried.
 */
#include "cli/library_versions.h"

namespace fw {

std::string DigestLibraryVersion() { return "BCrypt (Windows CNG) for digests"; }

}  // namespace fw
