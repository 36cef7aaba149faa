#pragma once
// The argument text with which one updater starts the next copy of itself.

#include <string>
#include <vector>

#include "startup/options.h"

namespace fw {

// Every argument of this run in its order, except the "-relaunched" and
// "-parent_pid" ones (the new process gets fresh ones among the extras), then
// the extra arguments; each quoted with QuoteArgument and separated by one blank.
std::wstring BuildRelaunchArguments(const UpdaterOptions& options,
                                    const std::vector<std::wstring>& extraArguments);

}  // namespace fw
