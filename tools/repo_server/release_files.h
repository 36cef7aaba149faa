#pragma once
// What the release manifest says about one published file: its SHA-256 and,
// for a zip, the table of its entries. Kept apart from the client's readers
// on purpose, as the server's MD5 is (file_md5.h): a publisher and a client
// that shared a fault would agree on a wrong table.

#include <string>

#include "repo_server/file_md5.h"
#include "signing/release_manifest.h"

namespace fw::publish_detail {

// Fills file.sha256 and, when the name ends with ".zip" (any case), file.zip
// from the regular file at path, which must still be `version` when done.
// file.size and file.md5 are left to the caller. False with a reason when it
// cannot be read or changed meanwhile; a zip whose entry table cannot be read
// is described without one and zipNote says why.
bool DescribeFile(const std::string& path, const FileVersion& version, ManifestFile& file,
                  std::string& zipNote, std::string& error);

}  // namespace fw::publish_detail
