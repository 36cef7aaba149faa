/*
 * Chooses a colour and weight for a log line by trying an ordered table of text rules against the
 * trimmed line and taking the first hit. A line no rule matches is dim grey when indented by two
 * spaces and plain otherwise.
 */
#include "ui/log_style.h"

#include <array>
#include <string>

#include "common/text.h"

namespace fw {
namespace {

enum class Match { Contains, StartsWith };

struct StyleRule {
  Match match;
  std::wstring_view text;
  LogLineStyle style;
};

// Each style gives red, green and blue components from 0 to 255. Bold marks errors, step headers
// and job starts.
constexpr LogLineStyle kErrorStyle{240, 96, 96, true};
constexpr LogLineStyle kWarningStyle{229, 192, 123, false};
constexpr LogLineStyle kStepStyle{86, 214, 214, true};
constexpr LogLineStyle kJobStartStyle{214, 120, 214, true};
constexpr LogLineStyle kSuccessStyle{110, 205, 100, false};
constexpr LogLineStyle kServerStyle{97, 175, 239, false};
constexpr LogLineStyle kDetailStyle{150, 150, 150, false};
constexpr LogLineStyle kPlainStyle{210, 210, 210, false};

// First match wins; the error rules come first so that "did not complete"
// beats "complete" and an indented "  Error: " is still red.
constexpr std::array<StyleRule, 23> kRules{{
    {Match::Contains, L"Error", kErrorStyle},
    {Match::Contains, L"failed", kErrorStyle},
    {Match::Contains, L"Failed", kErrorStyle},
    {Match::Contains, L"Cannot", kErrorStyle},
    {Match::Contains, L"did not complete", kErrorStyle},
    {Match::Contains, L"Warning", kWarningStyle},
    {Match::Contains, L"Skipped", kWarningStyle},
    {Match::Contains, L"Cancel", kWarningStyle},
    {Match::Contains, L"restart is required", kWarningStyle},
    {Match::StartsWith, L"[", kStepStyle},
    {Match::Contains, L" started - ", kJobStartStyle},
    {Match::Contains, L"MD5 verified", kSuccessStyle},
    {Match::Contains, L"complete", kSuccessStyle},
    {Match::Contains, L"check OK", kSuccessStyle},
    {Match::StartsWith, L"Done", kSuccessStyle},
    {Match::StartsWith, L"Installed:", kSuccessStyle},
    {Match::StartsWith, L"Started:", kSuccessStyle},
    {Match::Contains, L"Runtime installed", kSuccessStyle},
    {Match::Contains, L"Updater copied", kSuccessStyle},
    {Match::Contains, L"already the latest", kSuccessStyle},
    {Match::Contains, L"Folder created", kSuccessStyle},
    {Match::StartsWith, L"Server", kServerStyle},
    {Match::Contains, L"://", kServerStyle},
}};

}  // namespace

LogLineStyle GetLogLineStyle(std::wstring_view line) {
  // Trimming first lets StartsWith rules match indented lines, so "  [2/5] Download" still takes
  // the step style.
  const std::wstring trimmed = Trim(line);
  const std::wstring_view t = trimmed;
  for (const StyleRule& rule : kRules) {
    // Matching is case-sensitive: "error: x" hits no error rule, while "Cancelled" hits the
    // "Cancel" warning rule. "Download did not complete" stops at the error rule before "complete"
    // could make it green.
    const bool hit = rule.match == Match::Contains ? t.find(rule.text) != std::wstring_view::npos
                                                   : t.starts_with(rule.text);
    if (hit) return rule.style;
  }
  // Only the indentation test looks at the untrimmed line: trimming removes
  // exactly what it tests.
  if (line.starts_with(L"  ")) return kDetailStyle;
  // A line no rule matched and without two leading spaces, blank ones included, gets the same
  // light grey that CLogView uses as its text colour.
  return kPlainStyle;
}

}  // namespace fw
