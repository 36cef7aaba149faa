// Makes the README's screenshots of the main window: the Update and Install
// states (also an empty folder that still needs a choice), the check before a
// job on a slow server, a download retried, failed and resumed over a slow
// link, the restore of the backup it made, the check before downloading
// refusing a job, a job that ended with a warning and one the user cancelled. Usage:
// fetchwell_ui_screenshots OUTPUT_FOLDER (run offscreen or under Xvfb; with
// QT_SCALE_FACTOR=2 the names end in "-x2"). Not a test; it reuses the
// tests' repository.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>

#include "common/text.h"
#include "jobs/backups.h"
#include "ui/license_dlg.h"
#include "ui/message_box.h"
#include "ui/restore_dlg.h"
#include "window_fixture.h"

namespace {

std::string out;
std::string suffix;

bool SavePixmap(const QPixmap& pixmap, const std::string& name) {
  const std::string path = out + "/" + name + suffix + ".png";
  const bool saved = pixmap.save(QString::fromStdString(path), "PNG");
  std::cout << (saved ? "wrote " : "FAILED ") << path << "\n";
  return saved;
}

bool Save(QWidget& window, const std::string& name) {
  QApplication::processEvents();
  return SavePixmap(window.grab(), name);
}

// The window with a message box over it, as the user sees them.
QPixmap WithBox(QWidget& window, const fw::MessageBoxRecord& record) {
  const std::unique_ptr<QMessageBox> box =
      fw::MakeMessageBox(&window, record.text, record.caption, record.buttons, record.icon);
  box->show();
  QApplication::processEvents();
  QPixmap shot = window.grab();
  const QPixmap boxShot = box->grab();
  QPainter painter(&shot);
  // Low over the window, so that the log lines above it stay readable.
  const QPoint at(
      (shot.width() - boxShot.width()) / 2,
      std::max(0, shot.height() - boxShot.height() - 8 * static_cast<int>(shot.devicePixelRatio())));
  const QRect frame(at / shot.devicePixelRatio(), boxShot.size() / boxShot.devicePixelRatio());
  painter.drawPixmap(frame.topLeft(), boxShot);
  painter.setPen(QPen(Qt::darkGray, 1));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  return shot;
}

// Answers the next box after saving a picture of it over the window.
void ShootNextBox(QWidget& window, const std::string& name, bool& ok, fw::MessageAnswer answer) {
  fw::SetNextMessageBoxAnswer([&window, name, &ok, answer] {
    const std::vector<fw::MessageBoxRecord> records = fw::TakeMessageBoxRecords();
    ok &= !records.empty() && SavePixmap(WithBox(window, records.back()), name);
    return answer;
  });
}

bool WaitForJob(fw::CMainDlg& dlg) {
  for (int i = 0; i < 1200 && dlg.IsJobRunning(); ++i) QTest::qWait(100);
  return !dlg.IsJobRunning();
}

// Bytes that do not compress, so the package is as large as its content.
std::string Noise(std::size_t length) {
  std::mt19937 random(7);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fetchwell_ui_screenshots OUTPUT_FOLDER\n";
    return 2;
  }
  out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(out);
  const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
  if (!scale.isEmpty() && scale != "1") suffix = "-x" + scale.toStdString();
  QApplication app(argc, argv);
  fwtest::WindowRepo repo;
  qputenv("HOME", QByteArray::fromStdString(repo.Tmp() / "home"));
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(repo.Tmp() / "state"));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(repo.Tmp() / "cache"));
  // A larger newest build, so that its download takes a while to watch.
  fwtest::MakeProgramZip(repo.Root() + "/Quarrix/app/V5/main/Quarrix_20240401.zip",
                         {{"Quarrix", "#!/bin/sh\necho newest\n"}, {"data/big.bin", Noise(3 << 20)}});
  auto client = repo.MakeClient();
  client->SetRetryPause([](std::chrono::milliseconds) {});
  fw::MainDlgEnvironment environment;
  environment.closeDelay = std::chrono::hours(1);  // stays open to be photographed
  bool ok = true;

  const std::string install = repo.MakeInstall("Quarrix Designer", "Quarrix");
  fwtest::WriteFile(install + "/data/settings.ini", "mine", 0600);
  {
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(install), {}, environment);
    dlg.show();
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    std::cout << "screen " << screen.width() << "x" << screen.height() << ", window "
              << dlg.frameSize().width() << "x" << dlg.frameSize().height()
              << " (device-independent pixels)\n";
    ok &= Save(dlg, "main-window-update");
  }
  {
    // A slow server: the window says what it checks before the question.
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(install), {}, environment);
    dlg.show();
    repo.Server().AddFault({.match = "main/Quarrix_20240401.zip", .times = 1, .delayMs = 1500});
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::No);
    QTest::mouseClick(fwtest::Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
    QTest::qWait(300);
    ok &= Save(dlg, "main-window-checking");
    for (int i = 0; i < 600 && dlg.IsChecking(); ++i) QTest::qWait(50);
    repo.Server().ClearFaults();
    fw::TakeMessageBoxRecords();
  }
  {
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(repo.Tmp() / "home/Quarrix"), {}, environment);
    dlg.show();
    fwtest::ClickRadio(fwtest::Find<QRadioButton>(&dlg, "productRadio0"));
    auto* config = fwtest::Find<QComboBox>(&dlg, "machineConfigCombo");
    config->setCurrentIndex(0);
    emit config->activated(0);
    ok &= Save(dlg, "main-window-install");
  }
  {
    // An empty folder named after a product: the product is preselected, and
    // the folder line says what Install still needs.
    std::filesystem::create_directories(repo.Tmp() / "home/Quarrix");
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(repo.Tmp() / "home/Quarrix"), {}, environment);
    dlg.show();
    ok &= Save(dlg, "main-window-install-needs");
  }
  {
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(install), {}, environment);
    fwtest::Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
    dlg.show();
    // Every try of the first attempt breaks off after 256 KB; started again, the download
    // resumes over a slow link.
    repo.Server().AddFault({.match = "main/Quarrix_20240401.zip", .times = -1, .dropAfterBytes = 256 << 10});
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    ShootNextBox(dlg, "download-failed", ok, fw::MessageAnswer::Ok);
    // The real pauses between the attempts, counted down on the progress line.
    client->SetRetryPause(nullptr);
    fwtest::PressStart(dlg);
    QTest::qWait(2600);
    ok &= Save(dlg, "main-window-retrying");
    ok &= WaitForJob(dlg);
    client->SetRetryPause([](std::chrono::milliseconds) {});
    repo.Server().ClearFaults();
    repo.Server().AddFault({.match = "main/Quarrix_20240401.zip", .times = -1, .chunkDelayMs = 1000});
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    fwtest::PressStart(dlg);
    QTest::qWait(3500);
    ok &= Save(dlg, "main-window-download");
    ok &= WaitForJob(dlg);
    repo.Server().ClearFaults();
    ok &= Save(dlg, "main-window-updated");
    fw::TakeMessageBoxRecords();
  }
  {
    // The update made a backup: the window offers it.
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(install), {}, environment);
    dlg.show();
    const std::wstring folder = fw::Utf8ToWide(install);
    {
      fw::CRestoreDlg chooser(&dlg, folder, fw::ListBackups(folder));
      chooser.show();
      ok &= Save(chooser, "restore-choose");
    }
    fw::SetChooseBackupHook([](const std::wstring&, const std::vector<fw::BackupInfo>&) { return 0; });
    ShootNextBox(dlg, "restore-confirm", ok, fw::MessageAnswer::Yes);
    QTest::mouseClick(fwtest::Find<QPushButton>(&dlg, "restoreButton"), Qt::LeftButton);
    ok &= WaitForJob(dlg);
    fw::SetChooseBackupHook(nullptr);
    ok &= Save(dlg, "restore-done");
  }
  {
    // The check before downloading: a package gone from the server, and a
    // file where the backups belong.
    const std::string other = repo.MakeInstall("Quarrix Workshop", "Quarrix");
    fwtest::WriteFile(other + "-Backup", "not a folder");
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(other), {}, environment);
    dlg.show();
    std::filesystem::remove(repo.Root() + "/Quarrix/app/V5/main/Quarrix_20240401.zip");
    ShootNextBox(dlg, "check-refused", ok, fw::MessageAnswer::Ok);
    fwtest::PressStart(dlg);
    // With the package back, the remaining warning goes into the question.
    fwtest::MakeProgramZip(repo.Root() + "/Quarrix/app/V5/main/Quarrix_20240401.zip",
                           {{"Quarrix", "#!/bin/sh\n"}});
    ShootNextBox(dlg, "check-warning", ok, fw::MessageAnswer::No);
    fwtest::PressStart(dlg);
  }
  {
    // A job with a warning (the desktop folder is a file, so no launcher):
    // the window stays open with it.
    fwtest::WriteFile(repo.Tmp() / "home/Desktop", "not a folder");
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(repo.Tmp() / "home/Quarrix"), {}, environment);
    fwtest::Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
    dlg.show();
    auto* config = fwtest::Find<QComboBox>(&dlg, "machineConfigCombo");
    config->setCurrentIndex(0);
    emit config->activated(0);
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    ShootNextBox(dlg, "job-warnings", ok, fw::MessageAnswer::Ok);
    fwtest::PressStart(dlg);
    ok &= WaitForJob(dlg);
  }
  {
    // A cancel the user asked for is reported as such. A cache of its own,
    // so that the package is downloaded again (slowly) and the cancel meets it.
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(repo.Tmp() / "cache-cancel"));
    const std::string other = repo.MakeInstall("Quarrix Lab", "Quarrix");
    fwtest::MakeProgramZip(repo.Root() + "/Quarrix/app/V5/main/Quarrix_20240401.zip",
                           {{"Quarrix", "#!/bin/sh\necho newest\n"}, {"data/big.bin", Noise(3 << 20)}});
    repo.Server().AddFault({.match = "main/Quarrix_20240401.zip", .times = -1, .chunkDelayMs = 1000});
    fw::CMainDlg dlg(client.get(), fwtest::OptionsFor(other), {}, environment);
    fwtest::Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
    dlg.show();
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    fwtest::PressStart(dlg);
    QTest::qWait(1500);
    fw::SetNextMessageBoxAnswer(fw::MessageAnswer::Yes);
    ShootNextBox(dlg, "job-cancelled", ok, fw::MessageAnswer::Ok);
    QTest::mouseClick(fwtest::Find<QPushButton>(&dlg, "closeButton"), Qt::LeftButton);
    ok &= WaitForJob(dlg);
    repo.Server().ClearFaults();
  }
  {
    fw::CLicenseDlg licenses;
    licenses.show();
    ok &= Save(licenses, "licenses-window");
  }
  return ok ? 0 : 1;
}
