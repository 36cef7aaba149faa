#pragma once
// What fetchwell-cli --version prints: the program's version and those of
// the libraries it runs with (as loaded, where the library can say).

#include <string>

namespace fw {

std::string VersionReport();

// The line naming the library that computes digests on this system.
std::string DigestLibraryVersion();

}  // namespace fw
