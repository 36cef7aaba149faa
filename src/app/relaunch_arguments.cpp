/*
 * Rebuilds the command line for a relaunched updater: the original arguments in order, less the
 * -relaunched and -parent_pid ones, then the extras, each quoted and joined by single spaces.
 */
#include "app/relaunch_arguments.h"

#include <cwctype>

#include "common/command_line.h"

namespace fw {
namespace {

bool IsReplacedOnRelaunch(const std::wstring& argument) {
  // Both prefixes are 11 characters long, so anything shorter cannot match. Case is ignored, so
  // -Parent_PID=12 is dropped.
  if (argument.size() < 11) return false;
  std::wstring lower = argument;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  // Only the "-" form: a "/" form is passed on and overridden by the later extra.
  return lower.starts_with(L"-relaunched") || lower.starts_with(L"-parent_pid");
}

void AppendArgument(std::wstring& text, const std::wstring& argument) {
  if (!text.empty()) text += L' ';
  text += QuoteArgument(argument);
}

}  // namespace

std::wstring BuildRelaunchArguments(const UpdaterOptions& options,
                                    const std::vector<std::wstring>& extraArguments) {
  std::wstring text;
  for (const std::wstring& argument : options.arguments) {
    if (!IsReplacedOnRelaunch(argument)) AppendArgument(text, argument);
  }
  for (const std::wstring& argument : extraArguments) AppendArgument(text, argument);
  return text;
}

}  // namespace fw
