// The installation record (".fetchwell-installed") as a damaged file, a
// hand edit or a hostile backup may hold it. A record that is read must be
// written back as the same record, and the text shown for it must hold no
// control character that could start a line of its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "jobs/installed_record.h"

namespace {

bool SameRecord(const fw::InstalledRecord& a, const fw::InstalledRecord& b) {
  if (a.product != b.product || a.version != b.version || a.versionKey != b.versionKey || a.beta != b.beta ||
      a.build != b.build || a.buildDate != b.buildDate || a.packages.size() != b.packages.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.packages.size(); ++i) {
    const fw::InstalledPackage& p = a.packages[i];
    const fw::InstalledPackage& q = b.packages[i];
    if (p.kind != q.kind || p.fileName != q.fileName || p.md5 != q.md5 || p.size != q.size) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fw::InstalledRecord record;
  std::wstring error;
  if (!fw::ParseInstalledRecord(text, record, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!record.product.empty() && !record.build.empty());
  const std::string written = fw::FormatInstalledRecord(record);
  fw::InstalledRecord again;
  FUZZ_CHECK(fw::ParseInstalledRecord(written, again, error));
  FUZZ_CHECK(SameRecord(record, again));
  for (const wchar_t c : fw::InstalledBuildText(record)) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  return 0;
}
