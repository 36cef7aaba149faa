#include "common/known_folder_win.h"
#include "common/paths.h"
#include "startup/settings_file.h"

namespace fw {

// Machine-wide, not beside the executable: a job copies the updater into
// every program folder, and each copy must follow the same settings.
std::wstring DefaultSettingsFilePath() {
  const std::wstring programData = KnownFolderPath(FOLDERID_ProgramData);
  if (programData.empty()) return {};
  return JoinPath(JoinPath(programData, L"Fetchwell"), L"fetchwell.conf");
}

}  // namespace fw
