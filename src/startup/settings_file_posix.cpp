/*
 * Gives the settings file's fixed default location on this platform.
 */
#include "startup/settings_file.h"

namespace fw {

std::wstring DefaultSettingsFilePath() { return L"/etc/fetchwell/fetchwell.conf"; }

}  // namespace fw
