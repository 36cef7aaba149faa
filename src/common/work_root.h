#pragma once
// The user's private folder for temporary data of Fetchwell's runs.

#include <string>

namespace fw {

// The root below which every run keeps its work folder ("FetchwellV2" in the
// user's private cache folder on Linux, never a shared /tmp). Creates it when
// missing, readable by the user alone. Never fails visibly.
std::wstring GetWorkRoot();
// Where interrupted jobs' journals, the locks and the download cache are
// kept: the work root on Linux; on Windows the user's local application data
// ("Fetchwell"), which the system's clean-up of temporary files leaves alone.
// Creates it when missing.
std::wstring GetStateRoot();
// The user's own state that must outlive any clean-up of caches (the
// release serials), beside the log: $XDG_STATE_HOME/Fetchwell (else
// ~/.local/state/Fetchwell), readable by the user alone, on Linux; the state
// root on Windows. Creates it when missing.
std::wstring GetUserStateFolder();

}  // namespace fw
