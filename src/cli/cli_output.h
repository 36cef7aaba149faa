#pragma once
// Everything fetchwell-cli shows, in one of three forms: on a terminal the
// log lines (coloured by their wording) under one progress line that is
// redrawn in place; plain lines when standard output is no terminal; or one
// JSON object per line for programs. Errors and refused questions always
// also go to standard error as text.
//
// Threads: the job's worker and the main thread both report; every method
// takes the one lock, so lines never interleave.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "choice/progress_meter.h"
#include "cli/exit_codes.h"
#include "jobs/job_sink.h"

namespace fw {

class LogFile;

enum class OutputMode { Terminal, Plain, Json };

struct OutputSettings {
  OutputMode mode = OutputMode::Plain;
  bool quiet = false;   // nothing on standard output but (with JSON) the result
  bool colour = false;  // terminal only
  int columns = 0;      // terminal width; 0: unknown (80 is assumed)
};

class CliOutput {
 public:
  // out and err are not owned.
  CliOutput(OutputSettings settings, std::FILE* out, std::FILE* err);
  CliOutput(const CliOutput&) = delete;
  CliOutput& operator=(const CliOutput&) = delete;

  // A log file that receives every log line as well; not owned; null for none.
  void SetLogFile(LogFile* logFile);

  // One line of the job's log, or one the window would add to its log.
  void Log(const std::wstring& line);
  // A progress report; the caller throttles.
  void Progress(const JobProgress& progress, std::uint64_t nowMs);
  // A question answered from the command line. `id` names it for programs,
  // `flag` is the option that answers yes.
  void Question(std::string_view id, std::string_view flag, const std::wstring& text, bool answer);
  // What the window shows in a warning box.
  void Warning(const std::wstring& text);
  // A remark for whoever runs the tool: standard error alone, never the log.
  void Note(const std::wstring& text);
  // A failure of the tool itself (no server, nothing to choose), worded for the user.
  void Error(const std::wstring& text);
  // The end: the exit status and what it rests on.
  void Result(ExitCode code, std::int32_t warnings, bool restartRequired);

  // For listings: a line of text, or an object on its own line (JSON mode).
  void Text(const std::wstring& line);
  void Object(const nlohmann::json& object);

  OutputMode Mode() const { return settings_.mode; }

 private:
  void WriteOut(std::string_view bytes);
  void WriteErr(std::string_view bytes);
  void WriteJson(const nlohmann::json& object);
  void ClearProgressLine();
  void DrawProgressLine();

  std::mutex mutex_;
  OutputSettings settings_;
  std::FILE* out_;
  std::FILE* err_;
  LogFile* logFile_ = nullptr;
  ProgressMeter meter_;
  std::int32_t lastStep_ = -1;
  std::wstring progressLine_;  // what the terminal's last line shows; empty: nothing
};

// The option that answers a job's question with yes, and its name for programs.
std::string_view FlagFor(JobQuestion question);
std::string_view QuestionId(JobQuestion question);

}  // namespace fw
