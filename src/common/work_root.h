#pragma once
// The user's private folder for temporary data of Fetchwell's runs.

#include <string>

namespace fw {

// The root below which every run keeps its work folder ("FetchwellV2" in the
// user's private cache folder on Linux, never a shared /tmp). Creates it when
// missing, readable by the user alone. Never fails visibly.
std::wstring GetWorkRoot();

}  // namespace fw
