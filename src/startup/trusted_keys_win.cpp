#include "common/file_system.h"
#include "common/paths.h"
#include "startup/trusted_keys.h"

namespace fw {

// Beside the executable, where only whoever installed it may write.
std::wstring SystemTrustedKeyFolder() { return JoinPath(GetParentFolder(GetModulePath()), L"trusted-keys"); }

}  // namespace fw
