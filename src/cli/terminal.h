#pragma once
// What the tool needs to know about where its output goes.

#include <cstdio>

namespace fw {

// True when the stream is an interactive terminal.
bool IsTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when the stream is no terminal or does not say.
int TerminalColumns(std::FILE* stream);
// Whether colour escapes are welcome: a terminal, NO_COLOR unset, TERM not "dumb".
bool WantsColour(std::FILE* stream);

}  // namespace fw
