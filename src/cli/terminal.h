#pragma once
// What the tool needs to know about where its output goes.

#include <cstdio>
#include <string_view>

namespace fw {

// True when the stream is an interactive terminal.
bool IsTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when the stream is no terminal or does not say.
int TerminalColumns(std::FILE* stream);
// Whether colour escapes are welcome: a terminal, NO_COLOR unset, TERM not "dumb".
// On Windows this switches the console to virtual-terminal processing where it
// was off (undone by RestoreTerminal).
bool WantsColour(std::FILE* stream);

// Writes UTF-8 text to the stream and flushes it. A Windows console is given
// the text as UTF-16, which it shows whatever its code page; elsewhere the
// bytes go as they are. Failures are ignored: output is best effort.
void WriteTerminalText(std::FILE* stream, std::string_view utf8);

// Sets the terminal up for the tool's output (Windows: the console shows
// UTF-8) and has RestoreTerminal run at exit(). Call once, first thing.
void PrepareTerminal();
// Puts back every terminal setting the tool changed, so that the console it
// shares with its caller is left as it was. Each way out calls it: a normal
// end, an end by a stop request and exit(). Any thread; more calls do nothing.
void RestoreTerminal();

}  // namespace fw
