/*
 * Builds the command text for a relaunch. The run's own arguments come first, minus any
 * "-relaunched" or "-parent_pid" ones, so that the fresh ones among the extras are the only ones.
 * The extras follow, each argument quoted and joined by single blanks.
 */
#include "startup/relaunch_arguments.h"

#include "common/command_line.h"
#include "common/text.h"

namespace fw {
namespace {

bool IsReplacedOnRelaunch(const std::wstring& argument) {
  // 11 is the length of both "-relaunched" and "-parent_pid", so a shorter argument cannot match.
  // The prefix test also drops longer forms such as "-parent_pid=42".
  if (argument.size() < 11) return false;
  const std::wstring lower = ToLower(argument);
  // Only the "-" form: a "/" form is passed on and overridden by the later extra.
  return lower.starts_with(L"-relaunched") || lower.starts_with(L"-parent_pid");
}

void AppendArgument(std::wstring& text, const std::wstring& argument) {
  // The blank goes only between arguments, never before the first one.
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
