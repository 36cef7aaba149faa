/*
 * Writes the log view's lines to a file as UTF-8, each with CR removed and one LF added. The
 * constructor opens the file and appends a blank line and a start separator. Append goes through
 * Write, which keeps `size_` as the file's byte count, moves the file to "<path>.1" when the next
 * line would pass `maxBytes_`, and flushes after each line.
 */
#include "startup/log_file.h"

#include "common/file_system.h"
#include "common/file_write.h"
#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

// The file keeps plain Linux line ends; error texts may carry CR LF inside.
std::string ToFileLine(std::wstring_view line) {
  std::string bytes = WideToUtf8(ShowRawBytes(line));
  std::string out;
  out.reserve(bytes.size() + 1);
  for (char c : bytes) {
    if (c != '\r') out.push_back(c);
  }
  out.push_back('\n');
  return out;
}

}  // namespace

void LogFile::FileCloser::operator()(std::FILE* file) const { std::fclose(file); }

LogFile::LogFile(std::wstring path, std::uint64_t maxBytes, std::wstring_view programName)
    : path_(std::move(path)), maxBytes_(maxBytes) {
  Open();
  Append(L"");
  Append(L"===== " + std::wstring(programName) + L" started " + FormatLocalTimestamp() + L" =====");
}

LogFile::~LogFile() = default;

std::wstring LogFile::DefaultPath() {
  const std::wstring base = GetXdgBaseFolder("XDG_STATE_HOME", L".local/state");
  return JoinPath(JoinPath(base, L"Fetchwell"), L"Fetchwell.log");
}

void LogFile::Open() {
  CreateFolderTree(GetParentFolder(path_));
  file_.reset(OpenFileForAppend(path_));
  // Seeded from the existing file, so bytes left by earlier runs count toward the limit; zero when
  // the open failed.
  size_ = file_ ? GetFileSize(path_) : 0;
}

void LogFile::Rotate() {
  file_.reset();
  std::uint32_t ignored = 0;
  // The rename's result is not checked; Open reopens `path_` either way.
  RenameReplacing(path_, path_ + L".1", ignored);
  Open();
}

void LogFile::Write(const std::string& bytes) {
  if (!file_) return;
  // `size_ > 0` lets a line longer than the limit go into an empty file. With a limit of 10, a
  // size of 8 and a 5-byte line, 13 > 10, so the file rotates and the new one holds 5 bytes.
  if (size_ > 0 && size_ + bytes.size() > maxBytes_) {
    Rotate();
    if (!file_) return;
  }
  // Only a complete write adds to the count.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size()) size_ += bytes.size();
  // Flushed per line: the file is most useful exactly when the program died.
  std::fflush(file_.get());
}

void LogFile::Append(std::wstring_view line) { Write(ToFileLine(line)); }

}  // namespace fw
