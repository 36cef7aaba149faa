#pragma once
// How the log view colours a line. The rules follow the job's own wording
// (errors say "Error" or "failed", warnings "Warning", step headers start
// with "["), so log texts and these rules change together.

#include <cstdint>
#include <string_view>

namespace fw {

// What a line says, by its wording; the colours and a terminal's or a
// program's rendering follow from it.
enum class LogLineKind { Error, Warning, Step, JobStart, Success, Server, Detail, Plain };

struct LogLineStyle {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool bold = false;

  friend bool operator==(const LogLineStyle&, const LogLineStyle&) = default;
};

// Pure functions of the text; safe on any thread.
LogLineKind GetLogLineKind(std::wstring_view line);
LogLineStyle GetLogLineStyle(std::wstring_view line);
// The window's colours and weight for a kind.
LogLineStyle StyleOfKind(LogLineKind kind);
// "error", "warning", "step", "jobStart", "success", "server", "detail", "plain".
const char* KindName(LogLineKind kind);

}  // namespace fw
