/*
 * Names the fixed system folder scanned for *.pub trusted keys.
 */
#include "startup/trusted_keys.h"

namespace fw {

std::wstring SystemTrustedKeyFolder() { return L"/etc/fetchwell/trusted-keys"; }

}  // namespace fw
