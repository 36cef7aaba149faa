// Fetchwell's entry point: options are read from a copy of argv before Qt
// takes its own options out of it.
#include <QApplication>
#include <QMessageBox>

#include "app/options.h"

int main(int argc, char** argv) {
  const fw::UpdaterOptions options = fw::ParseCommandLine(argc, argv);
  QApplication app(argc, argv);
  (void)options;
  return 0;
}
