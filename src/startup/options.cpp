/*
 * Turns the program's arguments into UpdaterOptions. Each argument is kept as given. One beginning
 * with "-" or "/" is split at its first "=" into a lower-cased name and a value with quotes
 * stripped from both ends. ApplyOption then sets the field with that name. A later repeat
 * overwrites an earlier one, except "trusted_key", which collects every non-empty value. Unknown
 * names change nothing.
 */
#include "startup/options.h"

#include <cwctype>

#include "common/paths.h"
#include "common/text.h"

namespace fw {
namespace {

void ApplyOption(UpdaterOptions& options, const std::wstring& name, const std::wstring& value) {
  if (name == L"prog_path") {
    options.progPath = value.empty() ? std::wstring() : NormalizePath(value);
  } else if (name == L"server") {
    options.serverArg = value;
  } else if (name == L"auto") {
    // "-auto" and "-auto=1" set it; any other value, such as "-auto=0", clears it.
    options.autoRun = value.empty() || value == L"1";
  } else if (name == L"relaunched") {
    // Flags like this one are set by their name alone, so "-relaunched=0" still sets it.
    options.relaunched = true;
  } else if (name == L"no_selfupdate") {
    options.noSelfUpdate = true;
  } else if (name == L"force_selfupdate") {
    options.forceSelfUpdate = true;
  } else if (name == L"parent_pid") {
    options.parentPid = ParseUnsigned32(value);
  } else if (name == L"trusted_key" && !value.empty()) {
    options.trustedKeyFiles.push_back(value);
  }
}

}  // namespace

UpdaterOptions ParseCommandLine(const std::vector<std::wstring>& arguments) {
  UpdaterOptions options;
  for (const std::wstring& argument : arguments) {
    options.arguments.push_back(argument);
    // Plain words are recorded above but are not parsed.
    if (argument.empty() || (argument[0] != L'-' && argument[0] != L'/')) continue;
    const std::wstring body = argument.substr(1);
    const auto equals = body.find(L'=');
    const std::wstring name = ToLower(body.substr(0, equals));
    std::wstring value = equals == std::wstring::npos ? std::wstring() : body.substr(equals + 1);
    while (!value.empty() && value.back() == L'"') value.pop_back();
    // For example, `"C:\x"` becomes `"C:\x` after the trailing pops, then `C:\x` here. A value
    // made only of quotes becomes empty.
    value.erase(0, value.find_first_not_of(L'"') == std::wstring::npos ? value.size()
                                                                       : value.find_first_not_of(L'"'));
    ApplyOption(options, name, value);
  }
  return options;
}

UpdaterOptions ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  // Starts at 1 so that argv[0], the program's path, is left out.
  for (int i = 1; i < argc; ++i) arguments.push_back(SystemBytesToWide(argv[i]));
  return ParseCommandLine(arguments);
}

}  // namespace fw
