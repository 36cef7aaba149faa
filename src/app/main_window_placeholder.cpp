#include <QDialog>

#include "app/main_window.h"

namespace fw {

// Stands in until the main window is part of the build.
void RunMainWindow(HttpClient&, const UpdaterOptions&) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Norvik Online Updater"));
  dialog.exec();
}

}  // namespace fw
