/*
 * Decides from the raw arguments whether help is asked for, and supplies the fixed help text that
 * the window fronts print.
 */
#include "startup/usage.h"

#include "common/text.h"

namespace fw {

bool AsksForHelp(const std::vector<std::wstring>& arguments) {
  for (const std::wstring& argument : arguments) {
    // Lowering first lets "-HELP" or "/Help" match. Any one matching argument among others is
    // enough, so "-auto -h" asks for help.
    const std::wstring lower = ToLower(argument);
    if (lower == L"--help" || lower == L"-help" || lower == L"-h" || lower == L"-?" || lower == L"/?" ||
        lower == L"/help") {
      return true;
    }
  }
  // An empty argument list never asks for help.
  return false;
}

std::wstring FetchwellHelpText() {
  // Adjacent wide literals join into one string, and each piece ends in its own \n. The
  // description column is kept by spaces, so a renamed option needs its continuation lines
  // realigned.
  return L"Usage: Fetchwell [-prog_path=DIR] [-server=URL[,URL...]] [-auto] [-no_selfupdate]\n"
         L"                 [-trusted_key=FILE]...\n"
         L"\n"
         L"Installs and updates Quarrix Designer and Tovenly in a window: a folder that\n"
         L"holds a product is updated, a new or empty folder receives an install.\n"
         L"\n"
         L"Options begin with - or /, ignore letter case, and take a value after =:\n"
         L"  -prog_path=DIR        the program folder to update or install into\n"
         L"  -server=URL[,URL...]  update servers (HTTPS), tried before the built-in ones\n"
         L"  -auto                 start the job at once, without the confirmation; the\n"
         L"                        window closes when it ends and the exit status tells\n"
         L"                        how; a job that cannot start is logged with the reason\n"
         L"  -no_selfupdate        do not look for a newer updater\n"
         L"  -trusted_key=FILE     trust releases signed by this minisign public key\n"
         L"                        (repeatable), besides the built-in keys and those in\n"
         L"                        the system's trusted-keys folder\n"
         L"  -help, --help         this text\n"
         L"\n"
         L"Exit status (with -auto; otherwise 0):\n"
         L"  0  done\n"
         L"  1  failed, or the job could not start and no window can ask anyone\n"
         L"  2  no display to show the window on\n"
         L"  3  cancelled\n"
         L"  4  done with warnings (see the log)\n"
         L"\n"
         L"Without a display, use fetchwell-cli (see fetchwell-cli --help).\n";
}

}  // namespace fw
