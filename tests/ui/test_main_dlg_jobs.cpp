// The main window running jobs: progress, questions, the end of a job,
// cancelling, the checks before a job starts, and a retry that resumes.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_root.h"
#include "jobs/folder_lock.h"
#include "jobs/update_job.h"
#include "main_dlg_test.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"
#include "ui/message_box.h"

using fw::CMainDlg;
using fw::FolderState;
using fw::MessageAnswer;
using fwtest::ClickRadio;
using fwtest::CountInLog;
using fwtest::Find;
using fwtest::LogHas;
using fwtest::OptionsFor;
using fwtest::PressStart;

namespace {

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

// Bytes that do not compress, so a package is as large as its content.
std::string Noise(std::size_t length) {
  std::mt19937 random(7);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace

// Progress reports: throttled on the worker side by the window's clock,
// shown as bar and text.
void MainDlgTest::progressReportsAndThrottle() {
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
  dlg.show();
  auto* text = Find<QLabel>(&dlg, "progressText");
  auto* bar = Find<QProgressBar>(&dlg, "progressBar");
  fw::IJobSink& sink = dlg.Runner();
  sink.OnProgress(2, 7, L"Download application", 0, 0);
  sink.OnProgress(2, 7, L"Download application", 100, 47800000);  // within 100 ms: dropped
  QTRY_COMPARE(text->text(), QString("2/7  Download application"));
  QCOMPARE(bar->value(), 142);
  sink.OnProgress(2, 7, L"Download application", 47800000, 47800000);  // completes: delivered
  QTRY_COMPARE(bar->value(), 285);
  QCOMPARE(text->toolTip(), QString("2/7  Download application   45.6 MB / 45.6 MB"));
  QCOMPARE(bar->text(), QString("28%"));    // the one percentage: the whole job's
  sink.OnProgress(3, 7, L"Extract", 0, 0);  // a step start is never dropped
  QTRY_COMPARE(text->text(), QString("3/7  Extract"));
  QCOMPARE(bar->value(), 285);
  sink.OnProgress(3, 7, L"Extract", 100, 845);  // within 100 ms: dropped
  nowMs += 100;
  sink.OnProgress(3, 7, L"Extract", 120, 845);
  QTRY_COMPARE(text->text(), QString("3/7  Extract   (120/845)"));
  sink.OnProgress(0, 0, L"ignored", 0, 0);
  QTest::qWait(20);
  QCOMPARE(text->text(), QString("3/7  Extract   (120/845)"));
  // Too long for the label: cut after a whole word, in full as its tool tip.
  const QString longName = QString("Download application ").repeated(12).trimmed();
  sink.OnProgress(4, 7, longName.toStdWString(), 0, 0);
  QTRY_COMPARE(text->toolTip(), "4/7  " + longName);
  QVERIFY(text->text().endsWith(QChar(0x2026)));
  const QString shown = text->text().chopped(1);
  QVERIFY(text->toolTip().startsWith(shown) && text->toolTip().at(shown.size()) == QChar(' '));
  QVERIFY(text->fontMetrics().horizontalAdvance(text->text()) <= text->width());
}

// During a transfer the line adds the speed and the time left, from the
// speed of this transfer's own bytes: a resumed download's earlier bytes do
// not count.
void MainDlgTest::progressTextAddsPercentAndTimeLeft() {
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
  auto* text = Find<QLabel>(&dlg, "progressText");
  fw::IJobSink& sink = dlg.Runner();
  constexpr std::uint64_t kMiB = 1 << 20;
  sink.OnProgress(2, 7, L"Download application", 0, 0);
  nowMs += 200;
  sink.OnProgress(2, 7, L"Download application", 3 * kMiB, 4 * kMiB);  // 3 MiB were there before
  QTRY_COMPARE(text->toolTip(), QString("2/7  Download application   3.0 MB / 4.0 MB"));
  nowMs += 1000;
  sink.OnProgress(2, 7, L"Download application", 3 * kMiB + kMiB / 2, 4 * kMiB);
  QTRY_COMPARE(text->toolTip(),
               QString("2/7  Download application  (512 KB/s)   3.5 MB / 4.0 MB  0:01 left"));
}

// The worker's questions and warnings block it until the GUI thread has answered.
void MainDlgTest::workerQuestionsBlockUntilAnswered() {
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
  fw::IJobSink& sink = dlg.Runner();
  fw::TakeMessageBoxRecords();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  fw::SetNextMessageBoxAnswer(MessageAnswer::No);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  std::atomic<int> answers{-1};
  std::thread worker([&sink, &answers] {
    const bool first = sink.AskYesNo(fw::JobQuestion::ForceClose, L"Force the program to close?");
    const bool second = sink.AskYesNo(fw::JobQuestion::ContinueWithoutBackup, L"Continue without a backup?");
    sink.ShowWarning(L"Some files were in use.");
    answers = (first ? 2 : 0) + (second ? 1 : 0);
  });
  QTRY_VERIFY(answers != -1);
  worker.join();
  QCOMPARE(answers.load(), 2);
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{3});
  QCOMPARE(boxes[0].caption, std::wstring(L"Confirm"));
  QVERIFY(boxes[0].buttons == fw::MessageButtons::YesNo && boxes[0].icon == fw::MessageIcon::Warning);
  QCOMPARE(boxes[2].caption, std::wstring(L"Warning"));
  QVERIFY(boxes[2].buttons == fw::MessageButtons::Ok);
}

// A full update from the window: confirmed, run, closed after the close
// delay (1.5 s unless told otherwise), the bar at its end.
void MainDlgTest::fullUpdateClosesTheWindow() {
  const std::string install = repo->MakeInstall("Quarrix Designer", "Quarrix");
  QCOMPARE(fw::MainDlgEnvironment{}.closeDelay, std::chrono::milliseconds(1500));  // the real delay
  fw::MainDlgEnvironment environment = Environment();
  // Far above the bound checked below: the stopwatch starts only when the
  // test sees the job ended, which a loaded machine delays.
  environment.closeDelay = std::chrono::milliseconds(1000);
  CMainDlg dlg(client.get(), OptionsFor(install), {}, environment);
  dlg.show();
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);  // answers an error box, should one come
  PressStart(dlg);
  QVERIFY(dlg.IsJobRunning());
  QCOMPARE(Find<QPushButton>(&dlg, "closeButton")->text(), QString("Cancel"));
  QVERIFY(!Find<QLineEdit>(&dlg, "folderEdit")->isEnabled());
  QVERIFY(!Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->isVisible());
  QVERIFY(Find<QLabel>(&dlg, "progressText")->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QElapsedTimer sinceDone;
  sinceDone.start();
  QVERIFY2(LogHas(dlg, L"\nDone"), qPrintable(Q(fwtest::LogText(dlg))));
  QCOMPARE(Find<QProgressBar>(&dlg, "progressBar")->value(), 1000);
  QVERIFY(dlg.isVisible());
  // Closing is due: a new start must not begin a job that the close would cut off.
  PressStart(dlg);
  QVERIFY(!dlg.IsJobRunning());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 5000);
  QVERIFY(sinceDone.elapsed() >= 300);
  QCOMPARE(dlg.result(), int(QDialog::Accepted));
  QCOMPARE(fwtest::ReadFile(install + "/data/readme.txt"), std::string("V5 new"));
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});  // the confirmation only
}

// A full install with a chosen machine configuration; afterwards the folder
// holds the product and reads as an update.
void MainDlgTest::fullInstallThenFolderReadsAsUpdate() {
  const std::string target = repo->Tmp() / "installs/New Quarrix";
  CMainDlg dlg(client.get(), OptionsFor(target), {}, Environment());
  dlg.show();
  ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
  auto* config = Find<QComboBox>(&dlg, "machineConfigCombo");
  config->setCurrentIndex(1);
  emit config->activated(1);
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  Find<QCheckBox>(&dlg, "desktopShortcutCheck")->setChecked(false);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  PressStart(dlg);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY2(LogHas(dlg, L"Install started - "), qPrintable(Q(fwtest::LogText(dlg))));
  QVERIFY(LogHas(dlg, L"\nDone"));
  QCOMPARE(dlg.GetFolderState(), FolderState::Update);
  QCOMPARE(fwtest::ReadFile(target + "/machine.cfg"), std::string("B"));
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 5000);
}

// A failing job leaves the window open with the error box, idle again.
void MainDlgTest::failedJobShowsTheErrorBoxAndStaysOpen() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  repo->Server().AddFault({.match = "filemd5.php", .times = -1, .status = 404});
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  dlg.show();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  PressStart(dlg);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY(LogHas(dlg, L"The operation did not complete."));
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{2});
  // (Bytes that arrived before the sum was refused are kept, and the box then says Update resumes them.)
  QVERIFY(boxes[1].text.starts_with(L"The operation did not complete.\r\nSee the log for details."));
  QCOMPARE(boxes[1].caption, std::wstring(L"Norvik Online Updater"));
  QVERIFY(boxes[1].icon == fw::MessageIcon::Error);
  QTest::qWait(200);  // four times the close delay
  QVERIFY(dlg.isVisible());
  QCOMPARE(Find<QPushButton>(&dlg, "closeButton")->text(), QString("Close"));
  QVERIFY(Find<QPushButton>(&dlg, "startButton")->isEnabled());
}

// Cancel is asked once; the title bar's close box asks too.
void MainDlgTest::cancelIsAskedOnce() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  repo->Server().AddFault({.match = "Quarrix_20240315", .times = -1, .delayMs = 300});
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  dlg.show();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  PressStart(dlg);
  fw::TakeMessageBoxRecords();
  fw::SetNextMessageBoxAnswer(MessageAnswer::No);
  dlg.close();  // the close box
  QVERIFY(dlg.isVisible());
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  QTest::mouseClick(Find<QPushButton>(&dlg, "closeButton"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(&dlg, "closeButton"), Qt::LeftButton);
  QTest::keyClick(&dlg, Qt::Key_Escape);
  auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{2});
  QCOMPARE(boxes[0].text, std::wstring(L"Cancel the running operation?"));
  QCOMPARE(boxes[0].caption, std::wstring(L"Cancel"));
  QCOMPARE(CountInLog(dlg, L"Cancel requested..."), 1);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY(LogHas(dlg, L"Cancelled by user."));
  QVERIFY(dlg.isVisible());
  QCOMPARE(Find<QPushButton>(&dlg, "closeButton")->text(), QString("Close"));
  // The cancel the user asked for is reported as such, not as an error.
  boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});
  QCOMPARE(boxes[0].text,
           std::wstring(L"Cancelled as you asked.\r\nSee the log for what was done and undone."));
  QVERIFY(boxes[0].icon == fw::MessageIcon::Information);
  QCOMPARE(dlg.ExitCode(), 0);  // a person saw it: only -auto reports the end as the exit status
}

// A job that ended with warnings leaves the window open for them to be read.
void MainDlgTest::jobWithWarningsKeepsTheWindowOpen() {
  const std::string target = repo->Tmp() / "installs/Quarrix";
  // A file where the desktop folder belongs: the launcher fails with a warning.
  const fwtest::ScopedEnv homeFolder("HOME", repo->Tmp() / "home");
  const fwtest::ScopedEnv configFolder("XDG_CONFIG_HOME", repo->Tmp() / "home/.config");
  fwtest::WriteFile(repo->Tmp() / "home/Desktop", "not a folder");
  CMainDlg dlg(client.get(), OptionsFor(target), {}, Environment());
  dlg.show();
  auto* config = Find<QComboBox>(&dlg, "machineConfigCombo");
  config->setCurrentIndex(0);
  emit config->activated(0);
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  fw::TakeMessageBoxRecords();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  PressStart(dlg);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY2(LogHas(dlg, L"  Warning: Failed to create shortcut - "), qPrintable(Q(fwtest::LogText(dlg))));
  QVERIFY(LogHas(dlg, L"\nDone (1 warning(s) - see log above)"));
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{2});
  QCOMPARE(boxes[1].text, std::wstring(L"Completed with 1 warning(s).\r\nSee the log for details."));
  QVERIFY(boxes[1].icon == fw::MessageIcon::Warning);
  QTest::qWait(200);  // four times the close delay
  QVERIFY(dlg.isVisible());
  QCOMPARE(dlg.ExitCode(), 0);
}

void MainDlgTest::autoStartRunsWithoutQuestion() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  fw::UpdaterOptions options = OptionsFor(install, true);
  CMainDlg dlg(client.get(), options, {}, Environment());
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  dlg.show();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  QTRY_VERIFY(dlg.IsJobRunning());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY2(LogHas(dlg, L"\nDone"), qPrintable(Q(fwtest::LogText(dlg))));
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 5000);
  QVERIFY(LogHas(dlg, L"\n\nUpdate started - "));  // an empty line before the job's lines
  QVERIFY(fw::TakeMessageBoxRecords().empty());
}

// A cancel confirmed just after the job ended (while the question was open)
// has nothing left to cancel: no "Cancel requested..." after "Done", and the
// job's success stands.
void MainDlgTest::cancelConfirmedAfterTheEndChangesNothing() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  repo->Server().AddFault({.match = "Quarrix_20240315", .times = -1, .delayMs = 100});
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  dlg.show();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  PressStart(dlg);
  QVERIFY(dlg.IsJobRunning());
  fw::JobRunner& runner = dlg.Runner();
  fw::SetNextMessageBoxAnswer([&runner] {
    // The user reads the question for as long as the job takes to finish.
    fwtest::WaitUntil([&runner] { return runner.WorkerFinished(); });
    return MessageAnswer::Yes;
  });
  QTest::mouseClick(Find<QPushButton>(&dlg, "closeButton"), Qt::LeftButton);
  QVERIFY(runner.WorkerFinished());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 10000);
  QVERIFY2(LogHas(dlg, L"\nDone"), qPrintable(Q(fwtest::LogText(dlg))));
  QCOMPARE(CountInLog(dlg, L"Cancel requested"), 0);
  QVERIFY(!runner.CancelRequested());
  QTRY_VERIFY(!dlg.isVisible());
  QCOMPARE(dlg.result(), int(QDialog::Accepted));
}

// Another Fetchwell working on the folder is named in the log and a box,
// and nothing starts.
void MainDlgTest::folderHeldByAnotherRunIsTold() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  fw::FolderLock other;
  fw::LockHolder holder;
  std::wstring error;
  const std::wstring lockPath = fw::LockPathForKey(fw::GetWorkRoot(), fw::FolderKey(fw::Utf8ToWide(install)));
  QCOMPARE(other.Acquire(lockPath, holder, error), fw::FolderLock::Result::Acquired);
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  PressStart(dlg);
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});
  QVERIFY(boxes[0].text.starts_with(L"Cannot start: another Fetchwell run (process "));
  QVERIFY(boxes[0].text.ends_with(L"is working on " + fw::Utf8ToWide(install) +
                                  L".\r\n\r\nTry again when it has finished."));
  QVERIFY(boxes[0].icon == fw::MessageIcon::Error);
  QVERIFY(LogHas(dlg, L"Error: another Fetchwell run (process "));
  QVERIFY(!dlg.IsJobRunning());
  QVERIFY(!LogHas(dlg, L"Update started"));
}

// What the check before the first byte blocks on is shown together in one
// box and in the log, and the job does not start: here a package that has
// gone from the server, and (a warning) a file where the backups belong.
void MainDlgTest::checkBeforeDownloadBlocksWithOneBox() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  fwtest::WriteFile(install + "-Backup", "not a folder");
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  std::filesystem::remove(repo->Root() + "/Quarrix/app/V5/main/Quarrix_20240315_101500.zip");
  repo->Server().ClearRequests();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  PressStart(dlg);
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});
  const std::wstring backupFile = fw::Utf8ToWide(install + "-Backup");
  QCOMPARE(boxes[0].text,
           L"The job cannot start:\r\n\r\n- Quarrix_20240315_101500.zip is not on the server "
           L"(HTTP 404)\r\n- No backup can be made: a file stands where its folder belongs: " +
               backupFile);
  QCOMPARE(boxes[0].caption, std::wstring(L"Norvik Online Updater"));
  QVERIFY(boxes[0].icon == fw::MessageIcon::Error);
  QVERIFY(LogHas(dlg, L"\n  Error: Quarrix_20240315_101500.zip is not on the server (HTTP 404)\n"));
  QVERIFY(LogHas(
      dlg, L"\n  Warning: No backup can be made: a file stands where its folder belongs: " + backupFile));
  QVERIFY(!dlg.IsJobRunning());
  QVERIFY(!LogHas(dlg, L"Update started"));
  for (const fw::RequestRecord& request : repo->Server().Requests()) {
    QVERIFY2(request.range == "bytes=0-0", request.target.c_str());  // not one byte of a package more
  }
}

// Warnings go into the confirmation; with -auto they are logged and the job runs.
void MainDlgTest::checkWarningsGoIntoTheQuestion() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  fwtest::WriteFile(install + "-Backup", "not a folder");
  const std::wstring note = L"No backup can be made: a file stands where its folder belongs: " +
                            fw::Utf8ToWide(install) + L"-Backup";
  {
    CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
    fw::SetNextMessageBoxAnswer(MessageAnswer::No);
    PressStart(dlg);
    const auto boxes = fw::TakeMessageBoxRecords();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].caption, std::wstring(L"Confirm"));
    // The question as it always read, then what the update will do: no backup
    // line, since none can be made.
    const std::wstring& text = boxes[0].text;
    QVERIFY2(text.starts_with(L"Quarrix_20240315_101500.zip\r\n\r\nChecked before downloading:\r\n- " + note +
                              L"\r\n\r\nThe program will be changed to this version.\r\nDo you want to "
                              L"continue?\r\n\r\nUpdate: V5, build 2024-03-15 (the installed build is not "
                              L"known)\r\nDownload: "),
             qPrintable(Q(text)));
    QVERIFY2(text.ends_with(L"\r\nQuarrix Designer will be closed first if it is running."),
             qPrintable(Q(text)));
    QVERIFY(text.find(L"Backup of") == std::wstring::npos);
    QVERIFY(LogHas(dlg, L"  Warning: " + note));
    QVERIFY(!dlg.IsJobRunning());
  }
  CMainDlg dlg(client.get(), OptionsFor(install, true), {}, Environment());
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);  // the job's own question: go on without a backup
  QTRY_VERIFY(dlg.IsJobRunning());
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  const std::wstring log = fwtest::LogText(dlg);
  QVERIFY(log.find(L"  Warning: " + note) < log.find(L"Update started - "));
  QVERIFY2(LogHas(dlg, L"\nDone (1 warning(s) - see log above)"), qPrintable(Q(log)));
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});
  QVERIFY(boxes[0].text.starts_with(L"Backup failed."));
}

// The check before a job waits for the server beside the window: the line
// says what it checks, the cursor shows work, Start waits, and a build chosen
// meanwhile is kept, not started unchecked.
void MainDlgTest::checkRunsBesideTheWindow() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  repo->Server().AddFault({.match = "Quarrix_20240315_101500.zip", .times = 1, .delayMs = 1500});
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  dlg.show();
  fw::TakeMessageBoxRecords();
  auto* start = Find<QPushButton>(&dlg, "startButton");
  QTest::mouseClick(start, Qt::LeftButton);
  QVERIFY(dlg.IsChecking());
  QVERIFY(Find<QLabel>(&dlg, "progressText")->isVisible());
  QVERIFY2(Find<QLabel>(&dlg, "progressText")
               ->toolTip()
               .startsWith("Checking Quarrix_20240315_101500.zip on Test and the folder "),
           qPrintable(Find<QLabel>(&dlg, "progressText")->toolTip()));
  QVERIFY(!start->isEnabled() && !Find<QPushButton>(&dlg, "restoreButton")->isEnabled());
  QCOMPARE(dlg.cursor().shape(), Qt::BusyCursor);
  auto* builds = Find<QComboBox>(&dlg, "buildCombo");
  QVERIFY(builds->isEnabled());
  builds->setCurrentIndex(1);
  emit builds->activated(1);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsChecking(), 30000);
  QCOMPARE(builds->currentText(), QString("Quarrix_20240301.zip"));
  QVERIFY2(LogHas(dlg, L"The choice changed while it was checked; press Update again"),
           qPrintable(Q(fwtest::LogText(dlg))));
  QVERIFY(!dlg.IsJobRunning());
  QCOMPARE(fw::TakeMessageBoxRecords().size(), std::size_t{0});
  QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
  QVERIFY(start->isEnabled());
}

// A download that failed is resumed when the user starts the job again:
// the bytes it had stay in the per-user download cache.
void MainDlgTest::failedDownloadResumesWhenStartedAgain() {
  constexpr std::size_t kPackageBytes = 600000;
  fwtest::MakeProgramZip(repo->Root() + "/Quarrix/app/V5/main/Quarrix_20240401.zip",
                         {{"Quarrix", "#!/bin/sh\necho newest\n"}, {"data/big.bin", Noise(kPackageBytes)}});
  client = repo->MakeClient();
  client->SetRetryPause([](std::chrono::milliseconds) {});
  const std::string install = repo->MakeInstall("q", "Quarrix");
  // Every attempt of the first job breaks off after 100 KB.
  repo->Server().AddFault({.match = "main/Quarrix_20240401.zip", .times = -1, .dropAfterBytes = 100000});
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
  QCOMPARE(Find<QComboBox>(&dlg, "buildCombo")->currentText(), QString("Quarrix_20240401.zip"));
  fw::TakeMessageBoxRecords();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
  PressStart(dlg);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY2(LogHas(dlg, L"The operation did not complete."), qPrintable(Q(fwtest::LogText(dlg))));
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{2});
  QCOMPARE(boxes[1].text, std::wstring(L"The operation did not complete.\r\nSee the log for details.\r\n\r\n"
                                       L"The bytes already downloaded are kept: press Update again to resume "
                                       L"the download."));

  repo->Server().ClearFaults();
  repo->Server().ClearRequests();
  fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
  PressStart(dlg);
  QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
  QVERIFY2(LogHas(dlg, L"\nDone"), qPrintable(Q(fwtest::LogText(dlg))));
  bool resumed = false;
  for (const fw::RequestRecord& request : repo->Server().Requests()) {
    if (request.target.ends_with("main/Quarrix_20240401.zip") && request.range.starts_with("bytes=") &&
        request.range != "bytes=0-0") {
      resumed = std::stoull(request.range.substr(6)) >= 400000;
    }
  }
  QVERIFY(resumed);
  QCOMPARE(fwtest::ReadFile(install + "/data/big.bin").size(), kPackageBytes);
}
