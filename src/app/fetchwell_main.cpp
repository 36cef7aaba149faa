#include "app/fetchwell_main.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/updater_app.h"
#include "choice/window_decisions.h"
#include "common/text.h"
#include "startup/options.h"
#include "startup/usage.h"

namespace fw {
namespace {

const char kNoDisplayText[] =
    "Fetchwell: no display to show its window on%s.\n"
    "To update or install without a window, use fetchwell-cli (see fetchwell-cli --help).\n";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends the process with an abort (and a core dump) when the display named
// cannot be reached; that is a usage matter, not a crash.
void ExitWhenNoDisplay(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  std::fprintf(stderr, "%s\n", text.constData());
  if (type != QtFatalMsg) return;
  if (text.contains("platform plugin") || text.contains("connect to display")) {
    std::fprintf(stderr, kNoDisplayText, "");
    std::fflush(stderr);
    std::_Exit(static_cast<int>(WindowExit::NoDisplay));
  }
}

}  // namespace

int RunFetchwell(int argc, char** argv) {
  UpdaterOptions options = ParseCommandLine(argc, argv);
  if (AsksForHelp(options.arguments)) {
    std::fputs(WideToUtf8(FetchwellHelpText()).c_str(), stdout);
    return static_cast<int>(WindowExit::Done);
  }
  // An explicit platform (offscreen, say) is the caller's choice; otherwise a
  // window needs an X or Wayland display.
  if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, kNoDisplayText, " (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return static_cast<int>(WindowExit::NoDisplay);
  }
  qInstallMessageHandler(ExitWhenNoDisplay);
  QApplication application(argc, argv);
  qInstallMessageHandler(nullptr);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/fetchwell/fetchwell.png")));
  CUpdaterApp updater(std::move(options));
  updater.InitInstance();
  return updater.ExitCode();
}

}  // namespace fw
