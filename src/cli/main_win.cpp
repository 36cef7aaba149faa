// fetchwell-cli's entry point on Windows: the arguments come from the wide
// command line (main's are in the ANSI code page) and go on as UTF-8, and the
// console shows UTF-8 output as such until the tool ends. "/?" asks for the
// help.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "cli/fetchwell_cli.h"
#include "cli/terminal.h"
#include "common/text.h"

int main() {
  fw::PrepareTerminal();
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < count; ++i) {
    // "/?" is how Windows users ask any command for its help.
    const std::wstring argument = wide[i];
    arguments.push_back(argument == L"/?" ? std::string("--help") : fw::WideToUtf8(argument));
  }
  if (wide) LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return fw::RunFetchwellCli(static_cast<int>(arguments.size()), argv.data());
}
