// Fetchwell.exe: prepares the process for its windows, runs the shared
// start-up behind the splash, then the main window, and tidies up.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/work_folder.h"
#include "startup/options.h"
#include "startup/settings_file.h"
#include "startup/startup_sequence.h"
#include "win/main_window.h"
#include "win/startup_front.h"

namespace {

std::vector<std::wstring> Arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  for (int i = 1; argv != nullptr && i < count; ++i) arguments.emplace_back(argv[i]);
  if (argv != nullptr) LocalFree(argv);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // The log view's class, RichEdit50W.
  LoadLibraryW(L"msftedit.dll");
  // The folder picker and the desktop shortcut need an apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  const fw::UpdaterOptions options = fw::ParseCommandLine(Arguments());
  int exitCode = 0;
  {
    fw::win::StartupFront front;
    fw::StartupSequence startup(options, front);
    if (startup.Run()) {
      // The administrator's channel, version and build are where the choice starts.
      const fw::AdminSettings& settings = startup.Settings();
      fw::WindowPreferences preferences{settings.channel == fw::ReleaseChannel::Beta, settings.version,
                                        settings.build};
      fw::win::MainWindow window(startup.Client(), options, std::move(preferences), front.TakeLines());
      exitCode = window.Run();
    }
  }
  fw::RemoveWorkFolder();
  if (SUCCEEDED(com)) CoUninitialize();
  return exitCode;
}
