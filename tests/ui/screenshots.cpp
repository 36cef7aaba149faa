// Makes the README's screenshots of the main window: the Update and Install
// states and a job in progress. Usage: fetchwell_ui_screenshots OUTPUT_FOLDER
// (run offscreen or under Xvfb). Not a test; it reuses the tests' repository.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <iostream>

#include "common/text.h"
#include "ui/license_dlg.h"
#include "ui/message_box.h"
#include "window_fixture.h"

namespace {

bool Save(QWidget& window, const std::string& path) {
  QApplication::processEvents();
  const bool saved = window.grab().save(QString::fromStdString(path), "PNG");
  std::cout << (saved ? "wrote " : "FAILED ") << path << "\n";
  return saved;
}

fw::UpdaterOptions OptionsFor(const std::string& progPath) {
  fw::UpdaterOptions options;
  options.progPath = fw::Utf8ToWide(progPath);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fetchwell_ui_screenshots OUTPUT_FOLDER\n";
    return 2;
  }
  const std::string out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(out);
  QApplication app(argc, argv);
  fwtest::RepoFixture repo;
  qputenv("HOME", QByteArray::fromStdString(repo.Tmp() / "home"));
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(repo.Tmp() / "state"));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(repo.Tmp() / "cache"));
  auto client = repo.MakeClient();
  bool ok = true;

  const std::string install = repo.MakeInstall("Quarrix Designer", "Quarrix");
  {
    fw::CMainDlg dlg(client.get(), OptionsFor(install), {});
    dlg.show();
    ok &= Save(dlg, out + "/main-window-update.png");
  }
  {
    fw::CMainDlg dlg(client.get(), OptionsFor(repo.Tmp() / "home/Quarrix"), {});
    dlg.show();
    auto* radio = fwtest::Find<QRadioButton>(&dlg, "productRadio0");
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
    auto* config = fwtest::Find<QComboBox>(&dlg, "machineConfigCombo");
    config->setCurrentIndex(0);
    emit config->activated(0);
    ok &= Save(dlg, out + "/main-window-install.png");
  }
  {
    // A slow download keeps the job in its download step long enough to look at.
    repo.Server().AddFault(
        {.match = "ApplicationUpdate/Quarrix/app/V5/main/Quarrix_2024", .times = -1, .delayMs = 4000});
    fw::CMainDlg dlg(client.get(), OptionsFor(install), {});
    dlg.show();
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);  // the cancel question at the end
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Ok);
    QTest::mouseClick(fwtest::Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
    QTest::qWait(1500);
    ok &= Save(dlg, out + "/main-window-job.png");
    QTest::mouseClick(fwtest::Find<QPushButton>(&dlg, "closeButton"), Qt::LeftButton);
    for (int i = 0; i < 600 && dlg.IsJobRunning(); ++i) QTest::qWait(100);
  }
  {
    fw::CLicenseDlg licenses;
    licenses.show();
    ok &= Save(licenses, out + "/licenses-window.png");
  }
  return ok ? 0 : 1;
}
