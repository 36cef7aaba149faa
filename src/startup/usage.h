#pragma once
// What the window program says about itself on its command line. Shared by
// every window front, so that their help and their man page agree.

#include <string>
#include <vector>

namespace fw {

// Whether the arguments ask for the help ("--help", "-help", "-h", "-?", "/?", "/help").
bool AsksForHelp(const std::vector<std::wstring>& arguments);

// The options, their meaning and the exit statuses, for standard output.
std::wstring FetchwellHelpText();

}  // namespace fw
