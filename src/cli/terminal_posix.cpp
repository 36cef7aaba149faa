/*
 * Answers the terminal questions on POSIX systems. isatty tells whether a stream is a terminal,
 * and TIOCGWINSZ gives its width. Colour depends on NO_COLOR, TERM and that terminal test. Text is
 * written as raw UTF-8 bytes and flushed, and no terminal setting is changed.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/terminal.h"

namespace fw {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (!IsTerminal(stream) || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WantsColour(std::FILE* stream) {
  const char* noColour = std::getenv("NO_COLOR");
  // Only a non-empty NO_COLOR turns colour off; one set to an empty value is ignored.
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return IsTerminal(stream);
}

// A Linux terminal is written in UTF-8 and its settings are left alone.
void PrepareTerminal() {}
void RestoreTerminal() {}

void WriteTerminalText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace fw
