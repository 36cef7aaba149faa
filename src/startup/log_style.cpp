/*
 * Sorts a log line into a LogLineKind by its wording, and maps each kind to a colour with a weight
 * and to a lower-case name. GetLogLineKind trims the line and walks kRules in order. The first
 * rule that hits decides. Without any hit, a two-space indent on the raw line gives Detail, and
 * anything else gives Plain. StyleOfKind and KindName are plain switches that share Plain as their
 * fallback.
 */
#include "startup/log_style.h"

#include <array>
#include <string>

#include "common/text.h"

namespace fw {
namespace {

// Contains hits anywhere in the trimmed line; StartsWith hits only at its start.
enum class Match { Contains, StartsWith };

struct StyleRule {
  Match match;
  std::wstring_view text;
  LogLineKind kind;
};

// First match wins; the error rules come first so that "did not complete"
// beats "complete" and an indented "  Error: " is still red.
constexpr std::array<StyleRule, 23> kRules{{
    {Match::Contains, L"Error", LogLineKind::Error},
    {Match::Contains, L"failed", LogLineKind::Error},
    {Match::Contains, L"Failed", LogLineKind::Error},
    {Match::Contains, L"Cannot", LogLineKind::Error},
    {Match::Contains, L"did not complete", LogLineKind::Error},
    {Match::Contains, L"Warning", LogLineKind::Warning},
    {Match::Contains, L"Skipped", LogLineKind::Warning},
    {Match::Contains, L"Cancel", LogLineKind::Warning},
    {Match::Contains, L"restart is required", LogLineKind::Warning},
    {Match::StartsWith, L"[", LogLineKind::Step},
    {Match::Contains, L" started - ", LogLineKind::JobStart},
    {Match::Contains, L"MD5 verified", LogLineKind::Success},
    {Match::Contains, L"complete", LogLineKind::Success},
    {Match::Contains, L"check OK", LogLineKind::Success},
    {Match::StartsWith, L"Done", LogLineKind::Success},
    {Match::StartsWith, L"Installed:", LogLineKind::Success},
    {Match::StartsWith, L"Started:", LogLineKind::Success},
    {Match::Contains, L"Runtime installed", LogLineKind::Success},
    {Match::Contains, L"Updater copied", LogLineKind::Success},
    {Match::Contains, L"already the latest", LogLineKind::Success},
    {Match::Contains, L"Folder created", LogLineKind::Success},
    {Match::StartsWith, L"Server", LogLineKind::Server},
    {Match::Contains, L"://", LogLineKind::Server},
}};

}  // namespace

LogLineKind GetLogLineKind(std::wstring_view line) {
  // Trim returns a new string, so it is held here to keep the view `t` valid.
  const std::wstring trimmed = Trim(line);
  const std::wstring_view t = trimmed;
  for (const StyleRule& rule : kRules) {
    // Rule order decides mixed lines. "Download did not complete" hits "did not complete" (Error)
    // before "complete" (Success), and "[2/5] Server check" hits "[" (Step) before "Server". An
    // empty or blank line matches no rule, because every rule text is non-empty.
    const bool hit = rule.match == Match::Contains ? t.find(rule.text) != std::wstring_view::npos
                                                   : t.starts_with(rule.text);
    if (hit) return rule.kind;
  }
  // Only the indentation test looks at the untrimmed line: trimming removes
  // exactly what it tests.
  if (line.starts_with(L"  ")) return LogLineKind::Detail;
  return LogLineKind::Plain;
}

LogLineStyle GetLogLineStyle(std::wstring_view line) { return StyleOfKind(GetLogLineKind(line)); }

LogLineStyle StyleOfKind(LogLineKind kind) {
  switch (kind) {
    case LogLineKind::Error:
      // Only Error, Step and JobStart are bold.
      return {240, 96, 96, true};
    case LogLineKind::Warning:
      return {229, 192, 123, false};
    case LogLineKind::Step:
      return {86, 214, 214, true};
    case LogLineKind::JobStart:
      return {214, 120, 214, true};
    case LogLineKind::Success:
      return {110, 205, 100, false};
    case LogLineKind::Server:
      return {97, 175, 239, false};
    case LogLineKind::Detail:
      return {150, 150, 150, false};
    case LogLineKind::Plain:
      break;
  }
  // Plain, and any value outside the listed kinds, gets light grey, not bold.
  return {210, 210, 210, false};
}

const char* KindName(LogLineKind kind) {
  switch (kind) {
    case LogLineKind::Error:
      return "error";
    case LogLineKind::Warning:
      return "warning";
    case LogLineKind::Step:
      return "step";
    case LogLineKind::JobStart:
      return "jobStart";
    case LogLineKind::Success:
      return "success";
    case LogLineKind::Server:
      return "server";
    case LogLineKind::Detail:
      return "detail";
    case LogLineKind::Plain:
      break;
  }
  // The same fallback applies to the names: anything not listed reads "plain".
  return "plain";
}

}  // namespace fw
