/*
 * Builds the text that --version prints: the program's own version line, then one line for each
 * library, asked of the loaded library where it has a call for that (libcurl, libzip, the digest
 * library) and taken from compile-time macros otherwise (fmt, CLI11, nlohmann/json).
 */
#include "cli/library_versions.h"

#include <curl/curl.h>
#include <fmt/core.h>
#include <zip.h>
#include <CLI/Version.hpp>

#include <nlohmann/json.hpp>

namespace fw {

std::string VersionReport() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string report = "fetchwell-cli " FETCHWELL_VERSION " (Norvik Online Updater 2.0)\n";
  // Without a TLS backend libcurl leaves ssl_version null, so the line then says "no TLS".
  report += fmt::format("libcurl {} ({})\n", curl->version, curl->ssl_version ? curl->ssl_version : "no TLS");
  report += DigestLibraryVersion() + "\n";
  report += fmt::format("libzip {}\n", zip_libzip_version());
  // FMT_VERSION packs major*10000 + minor*100 + patch, so 100201 prints as 10.2.1.
  report +=
      fmt::format("{{fmt}} {}.{}.{}\n", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100);
  report += fmt::format("CLI11 {}\n", CLI11_VERSION);
  report += fmt::format("nlohmann/json {}.{}.{}\n", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                        NLOHMANN_JSON_VERSION_PATCH);
  return report;
}

}  // namespace fw
