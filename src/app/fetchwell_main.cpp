#include "app/fetchwell_main.h"

#include <QApplication>
#include <QIcon>

#include "app/updater_app.h"
#include "startup/options.h"

namespace fw {

int RunFetchwell(int argc, char** argv) {
  UpdaterOptions options = ParseCommandLine(argc, argv);
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/fetchwell/fetchwell.png")));
  CUpdaterApp updater(std::move(options));
  updater.InitInstance();
  return 0;
}

}  // namespace fw
