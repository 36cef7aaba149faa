#pragma once
// The log view's lines on disk, so that a user can send them in after the
// window has closed. One old file is kept beside the current one.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

class LogFile {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 10u * 1024u * 1024u;

  // Opens (creating folders) the file for appending and writes a separator
  // naming the program and stamped with the local time. A file that cannot
  // be opened makes every later Append a no-op: logging to disk never stops
  // the program.
  explicit LogFile(std::wstring path, std::uint64_t maxBytes = kDefaultMaxBytes,
                   std::wstring_view programName = L"Fetchwell");
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes the line and a line end. Before the file would grow past the
  // limit it becomes "<path>.1" (replacing an older one) and a fresh file
  // is started. One thread at a time: the window's own, or a caller that
  // serialises its calls.
  void Append(std::wstring_view line);

  bool IsOpen() const { return file_ != nullptr; }
  const std::wstring& Path() const { return path_; }

  // $XDG_STATE_HOME/Fetchwell/Fetchwell.log, else ~/.local/state/Fetchwell/Fetchwell.log;
  // on Windows %LOCALAPPDATA%\Fetchwell\Fetchwell.log.
  static std::wstring DefaultPath();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };

  void Open();
  void Rotate();
  void Write(const std::string& bytes);

  std::wstring path_;
  std::uint64_t maxBytes_;
  std::uint64_t size_ = 0;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace fw
