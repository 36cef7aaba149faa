/*
 * Writes a zip with libzip: a folder entry for each name ending in "/", otherwise a file entry
 * from the item's bytes, with an optional modification time and a Unix mode in its external
 * attributes. A libzip failure fails the test through ASSERT macros, which return from MakeZip at
 * once.
 */
#include "support/make_zip.h"

#include <zip.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace fwtest {

void MakeZip(const std::string& path, const std::vector<ZipItem>& items) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  int errorCode = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
  ASSERT_NE(archive, nullptr) << "cannot create " << path;
  for (const ZipItem& item : items) {
    if (!item.name.empty() && item.name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // With freep 0 libzip neither copies nor frees the bytes and reads them at zip_close, so items
    // must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index =
        zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    if (item.modifiedTime != 0) {
      ASSERT_EQ(zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index),
                                   static_cast<time_t>(item.modifiedTime), 0),
                0);
    }
    // 0100000 marks a regular file and the Unix mode goes in the upper 16 bits: mode 0644 gives
    // 0100644 << 16 = 0x81A40000.
    const zip_uint32_t attributes = (0100000u | item.mode) << 16;
    ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               attributes),
              0);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

}  // namespace fwtest
