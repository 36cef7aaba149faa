/*
 * Renders the tool's reports in one of three modes fixed at construction: one JSON object per
 * line, terminal lines coloured by the log line's kind under a single progress line kept at the
 * bottom, or plain lines. Every public method takes the one mutex, so reports from the worker and
 * main threads never interleave. On the terminal each text write first erases the progress line,
 * writes, then redraws it, so the log scrolls above it. Warnings, notes, errors and refused
 * questions go to standard error as text in every mode, quiet included.
 */
#include "cli/cli_output.h"

#include <nlohmann/json.hpp>

#include "cli/terminal.h"
#include "common/text.h"
#include "startup/log_file.h"
#include "startup/log_style.h"

namespace fw {
namespace {

// Used when the constructor is given a width of zero or less.
constexpr int kDefaultColumns = 80;

// Standard terminal colours rather than the window's exact shades, so that
// the terminal's own theme keeps them readable on light and dark backgrounds.
const char* ColourOf(LogLineKind kind) {
  // Detail and Plain get the empty string, so Log writes neither a colour nor a reset for them.
  switch (kind) {
    case LogLineKind::Error:
      return "\x1b[1;31m";
    case LogLineKind::Warning:
      return "\x1b[33m";
    case LogLineKind::Step:
      return "\x1b[1;36m";
    case LogLineKind::JobStart:
      return "\x1b[1;35m";
    case LogLineKind::Success:
      return "\x1b[32m";
    case LogLineKind::Server:
      return "\x1b[34m";
    case LogLineKind::Detail:
    case LogLineKind::Plain:
      break;
  }
  return "";
}

// Turns the window's style into the JSON "color" field; red 255, green 128, blue 0 gives
// "#ff8000".
std::string HexColour(const LogLineStyle& style) {
  return fmt::format("#{:02x}{:02x}{:02x}", style.red, style.green, style.blue);
}

// Kept bytes of names are shown as "\\xFF" rather than lost to U+FFFD.
std::string Utf8(std::wstring_view text) { return WideToUtf8(ShowRawBytes(WithUnixLineEnds(text))); }

// Names for the JSON "result" field; a value outside the enum falls back to "failed".
const char* ResultName(ExitCode code) {
  switch (code) {
    case ExitCode::Done:
      return "done";
    case ExitCode::Failed:
      return "failed";
    case ExitCode::Usage:
      return "usageError";
    case ExitCode::Cancelled:
      return "cancelled";
    case ExitCode::DoneWithWarnings:
      return "doneWithWarnings";
    case ExitCode::NotConfirmed:
      return "notConfirmed";
    case ExitCode::UpdateAvailable:
      return "updateAvailable";
  }
  return "failed";
}

}  // namespace

// Every question other than ForceClose is treated as the backup question, here and in QuestionId.
std::string_view FlagFor(JobQuestion question) {
  return question == JobQuestion::ForceClose ? "--force-close" : "--continue-without-backup";
}

std::string_view QuestionId(JobQuestion question) {
  return question == JobQuestion::ForceClose ? "forceClose" : "continueWithoutBackup";
}

CliOutput::CliOutput(OutputSettings settings, std::FILE* out, std::FILE* err)
    : settings_(settings), out_(out), err_(err) {
  // Keeps the width positive, so DrawProgressLine's cut to columns - 1 never goes below zero.
  if (settings_.columns <= 0) settings_.columns = kDefaultColumns;
}

void CliOutput::SetLogFile(LogFile* logFile) {
  const std::lock_guard lock(mutex_);
  logFile_ = logFile;
}

void CliOutput::WriteOut(std::string_view bytes) {
  // A failed write (a closed pipe) must not stop the job: output is best effort.
  WriteTerminalText(out_, bytes);
}

void CliOutput::WriteErr(std::string_view bytes) { WriteTerminalText(err_, bytes); }

void CliOutput::WriteJson(const nlohmann::json& object) {
  // Compact single-line dump; invalid UTF-8 is replaced instead of throwing, and the newline keeps
  // one object per line.
  WriteOut(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void CliOutput::ClearProgressLine() {
  // progressLine_ is only ever set in Terminal mode, so plain and JSON output never receive these
  // escape codes.
  if (progressLine_.empty()) return;
  // Carriage return to column zero, then erase to the end of the line.
  WriteOut("\r\x1b[K");
}

void CliOutput::DrawProgressLine() {
  if (progressLine_.empty()) return;
  // One column short of the width, so that the line never wraps and "\r" finds its start.
  std::wstring shown = progressLine_;
  const auto width = static_cast<std::size_t>(settings_.columns - 1);
  // Cuts by wide characters: with 80 columns at most 79 are kept.
  if (shown.size() > width) shown.resize(width);
  WriteOut("\r" + Utf8(shown) + "\x1b[K");
}

void CliOutput::Log(const std::wstring& line) {
  const std::lock_guard lock(mutex_);
  // The log file is written before the quiet check, so --quiet silences the screen but not the
  // log.
  if (logFile_ != nullptr) logFile_->Append(line);
  if (settings_.quiet) return;
  const LogLineKind kind = GetLogLineKind(line);
  switch (settings_.mode) {
    case OutputMode::Json: {
      const LogLineStyle style = StyleOfKind(kind);
      WriteJson({{"event", "log"},
                 {"text", Utf8(line)},
                 {"kind", KindName(kind)},
                 {"color", HexColour(style)},
                 {"bold", style.bold}});
      return;
    }
    case OutputMode::Terminal: {
      ClearProgressLine();
      const char* colour = settings_.colour ? ColourOf(kind) : "";
      // A reset follows only when a colour was written, so a colourless terminal gets no escape
      // codes at all.
      const std::string reset = *colour != '\0' ? "\x1b[0m" : "";
      WriteOut(colour + Utf8(line) + reset + "\n");
      DrawProgressLine();
      return;
    }
    case OutputMode::Plain:
      WriteOut(Utf8(line) + "\n");
      return;
  }
}

void CliOutput::Progress(const JobProgress& progress, std::uint64_t nowMs) {
  const std::lock_guard lock(mutex_);
  // Reports without steps are dropped before the meter and the step tracking see them.
  if (progress.stepCount <= 0) return;
  const ProgressReading reading = meter_.Read(progress, nowMs);
  // In JSON a "step" event precedes the first progress report of each new step: reports for steps
  // 1, 1, 2 give step, progress, progress, step, progress.
  const bool newStep = progress.step != lastStep_;
  lastStep_ = progress.step;
  if (settings_.quiet) return;
  if (settings_.mode == OutputMode::Json) {
    if (newStep) {
      WriteJson({{"event", "step"},
                 {"step", progress.step},
                 {"stepCount", progress.stepCount},
                 {"name", Utf8(progress.text)}});
    }
    nlohmann::json object{
        {"event", "progress"},         {"step", progress.step},      {"stepCount", progress.stepCount},
        {"text", Utf8(progress.text)}, {"done", progress.bytesDone}, {"total", progress.bytesTotal}};
    // Readings the meter cannot give yet are left out rather than written as null.
    if (reading.percent) object["percent"] = *reading.percent;
    if (reading.bytesPerSecond) object["bytesPerSecond"] = *reading.bytesPerSecond;
    if (reading.secondsLeft) object["secondsLeft"] = *reading.secondsLeft;
    WriteJson(object);
    return;
  }
  // Plain mode shows no progress; only a terminal can redraw a line in place.
  if (settings_.mode != OutputMode::Terminal) return;
  progressLine_ = reading.text;
  DrawProgressLine();
}

void CliOutput::Question(std::string_view id, std::string_view flag, const std::wstring& text, bool answer) {
  const std::lock_guard lock(mutex_);
  // Quiet suppresses only the JSON event; a refusal still reaches standard error below, naming the
  // flag that answers yes.
  if (settings_.mode == OutputMode::Json && !settings_.quiet) {
    WriteJson(
        {{"event", "question"}, {"question", id}, {"text", Utf8(text)}, {"answer", answer}, {"flag", flag}});
  }
  if (answer) return;
  ClearProgressLine();
  WriteErr("fetchwell-cli: " + Utf8(text) + "\nfetchwell-cli: answered no; " + std::string(flag) +
           " answers yes.\n");
  DrawProgressLine();
}

void CliOutput::Warning(const std::wstring& text) {
  const std::lock_guard lock(mutex_);
  // Unlike a question, a warning goes to standard error even when answered in JSON, so a reader of
  // either stream sees it.
  if (settings_.mode == OutputMode::Json && !settings_.quiet) {
    WriteJson({{"event", "warning"}, {"text", Utf8(text)}});
  }
  ClearProgressLine();
  WriteErr("fetchwell-cli: warning: " + Utf8(text) + "\n");
  DrawProgressLine();
}

void CliOutput::Note(const std::wstring& text) {
  const std::lock_guard lock(mutex_);
  ClearProgressLine();
  WriteErr("fetchwell-cli: " + Utf8(Trim(text)) + "\n");
  DrawProgressLine();
}

void CliOutput::Error(const std::wstring& text) {
  const std::lock_guard lock(mutex_);
  if (settings_.mode == OutputMode::Json && !settings_.quiet) {
    WriteJson({{"event", "error"}, {"text", Utf8(text)}});
  }
  ClearProgressLine();
  WriteErr("fetchwell-cli: " + Utf8(Trim(text)) + "\n");
  DrawProgressLine();
}

void CliOutput::Result(ExitCode code, std::int32_t warnings, bool restartRequired) {
  const std::lock_guard lock(mutex_);
  ClearProgressLine();
  // Emptying the line makes later clear and draw calls no-ops, so nothing written after the result
  // is followed by a stale progress line.
  progressLine_.clear();
  // Written even when quiet: with JSON, quiet output is the result alone.
  if (settings_.mode == OutputMode::Json) {
    WriteJson({{"event", "result"},
               {"exitCode", static_cast<int>(code)},
               {"result", ResultName(code)},
               {"warnings", warnings},
               {"restartRequired", restartRequired}});
  }
  if (restartRequired) {
    WriteErr("fetchwell-cli: a restart is required to finish installing the VC++ runtime.\n");
  }
}

void CliOutput::Text(const std::wstring& line) {
  const std::lock_guard lock(mutex_);
  // Text writes only outside JSON mode and Object only inside it, so a listing can send both and
  // each mode shows one.
  if (!settings_.quiet && settings_.mode != OutputMode::Json) WriteOut(Utf8(line) + "\n");
}

void CliOutput::Object(const nlohmann::json& object) {
  const std::lock_guard lock(mutex_);
  if (!settings_.quiet && settings_.mode == OutputMode::Json) WriteJson(object);
}

}  // namespace fw
