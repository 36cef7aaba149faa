#pragma once
// How the log view colours a line. The rules follow the job's own wording
// (errors say "Error" or "failed", warnings "Warning", step headers start
// with "["), so log texts and these rules change together.

#include <cstdint>
#include <string_view>

namespace fw {

struct LogLineStyle {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool bold = false;

  friend bool operator==(const LogLineStyle&, const LogLineStyle&) = default;
};

// Pure function of the text; safe on any thread.
LogLineStyle GetLogLineStyle(std::wstring_view line);

}  // namespace fw
