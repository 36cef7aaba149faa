// The main window against a real HTTPS repository, driven as a user would:
// controls found by name, message boxes answered in advance, offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTextBlock>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "ui/browse_folder.h"
#include "ui/message_box.h"
#include "window_fixture.h"

using fw::CMainDlg;
using fw::FolderState;
using fw::MessageAnswer;
using fwtest::Find;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

bool LogHas(CMainDlg& dlg, const std::wstring& text) {
  return fwtest::LogText(dlg).find(text) != std::wstring::npos;
}

int CountInLog(CMainDlg& dlg, const std::wstring& text) {
  const std::wstring log = fwtest::LogText(dlg);
  int count = 0;
  for (auto pos = log.find(text); pos != std::wstring::npos; pos = log.find(text, pos + 1)) ++count;
  return count;
}

// A radio button takes clicks on its indicator and caption, not its whole width.
void ClickRadio(QRadioButton* radio) {
  QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

void TypeFolder(CMainDlg& dlg, const QString& folder) {
  auto* edit = Find<QLineEdit>(&dlg, "folderEdit");
  edit->selectAll();
  QTest::keyClicks(edit, folder);
  if (folder.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
}

fw::UpdaterOptions OptionsFor(const std::string& progPath, bool autoRun = false) {
  fw::UpdaterOptions options;
  options.progPath = fw::Utf8ToWide(progPath);
  options.autoRun = autoRun;
  return options;
}

}  // namespace

class MainDlgTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fwtest::RepoFixture> repo;
  std::unique_ptr<fw::HttpClient> client;
  std::string home;

 private slots:
  void init() {
    repo = std::make_unique<fwtest::RepoFixture>();
    client = repo->MakeClient();
    home = repo->Tmp() / "home";
    std::filesystem::create_directories(home);
    qputenv("HOME", QByteArray::fromStdString(home));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(repo->Tmp() / "state"));
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(repo->Tmp() / "cache"));
    // One work folder serves the whole test program; a partial download left
    // by a cancelled job must not be resumed against another test's server.
    fw::DeleteFolderTree(fw::JoinPath(fw::GetWorkFolder(), L"packages"));
  }

  void cleanup() {
    fw::ClearMessageBoxAnswers();
    fw::TakeMessageBoxRecords();
    fw::SetBrowseForFolderHook(nullptr);
    client.reset();
    repo.reset();
  }

  // Opening: title, first log lines, initial folder and its suggestion base.
  void opensOnItsOwnFolderWithSuggestionBase() {
    fw::UpdaterOptions options;  // no prog_path: the test binary's folder, which has other content
    options.relaunched = true;
    CMainDlg dlg(client.get(), options, {L"Startup line"});
    QVERIFY(dlg.windowTitle().startsWith("Norvik Online Updater 2.0  (Build "));
    const QStringList lines = Find<QPlainTextEdit>(&dlg, "logView")->toPlainText().split('\n');
    QCOMPARE(lines.value(0), QString("Server: Test (%1)").arg(Q(repo->Server().BaseUrl())));
    QCOMPARE(lines.value(1), QString("Running the latest updater."));
    QCOMPARE(lines.value(2), QString("Startup line"));
    QVERIFY(Find<QLineEdit>(&dlg, "folderEdit")->text().isEmpty());
    QCOMPARE(dlg.GetSuggestionBase(), fw::Utf8ToWide(home));
    QCOMPARE(dlg.GetFolderState(), FolderState::None);
    QCOMPARE(Find<QLabel>(&dlg, "statusLabel")->text(),
             Q("Select a program to install; a new folder will be suggested under " + home + "."));
    QVERIFY(!Find<QPushButton>(&dlg, "startButton")->isEnabled());
    QCOMPARE(Find<QPushButton>(&dlg, "startButton")->text(), QString("Update"));
    QCOMPARE(Find<QRadioButton>(&dlg, "productRadio0")->text(), QString("Quarrix Designer"));
    QVERIFY(Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->isChecked());
  }

  // Folder states as the window shows them: locking, install options, captions.
  void folderStatesDriveTheControls() {
    const std::string quarrix = repo->MakeInstall("q", "Quarrix");
    const std::string tovenly = repo->MakeInstall("t", "Tovenly");
    const std::string both = repo->MakeInstall("both", "Quarrix");
    fwtest::WriteFile(both + "/Tovenly", "#!/bin/sh\n", 0755);
    const std::string missing = repo->Tmp() / "new/Quarrix";

    CMainDlg dlg(client.get(), OptionsFor(quarrix), {});
    dlg.show();
    auto* radio0 = Find<QRadioButton>(&dlg, "productRadio0");
    auto* radio1 = Find<QRadioButton>(&dlg, "productRadio1");
    auto* logView = Find<QPlainTextEdit>(&dlg, "logView");
    auto* installGroup = Find<QGroupBox>(&dlg, "installGroup");
    QCOMPARE(dlg.GetFolderState(), FolderState::Update);
    QCOMPARE(Find<QLabel>(&dlg, "statusLabel")->text(), QString("Quarrix found \u2192 Update"));
    QVERIFY(radio0->isChecked() && !radio0->isEnabled() && !radio1->isEnabled());
    QVERIFY(!installGroup->isVisible());
    QCOMPARE(logView->geometry().top(), installGroup->geometry().top());  // the log covers the options
    QVERIFY(Find<QPushButton>(&dlg, "startButton")->isEnabled());

    // Only the second product: it is selected and locked whatever was chosen.
    TypeFolder(dlg, Q(tovenly));
    QVERIFY(radio1->isChecked() && !radio0->isChecked() && !radio1->isEnabled());

    // Both: nothing locked; a product found there stays chosen, otherwise none.
    TypeFolder(dlg, Q(both));
    QCOMPARE(dlg.GetFolderState(), FolderState::Update);
    QVERIFY(radio0->isEnabled() && radio1->isEnabled());
    QVERIFY(radio1->isChecked());
    ClickRadio(radio0);
    QVERIFY(radio0->isChecked() && !radio1->isChecked());
    QVERIFY(Find<QPushButton>(&dlg, "startButton")->isEnabled());

    // A missing folder: install, with the options shown and the log below them.
    TypeFolder(dlg, Q(missing));
    QCOMPARE(dlg.GetFolderState(), FolderState::Install);
    QVERIFY(installGroup->isVisible());
    QVERIFY(logView->geometry().top() > installGroup->geometry().bottom());
    QVERIFY(Find<QCheckBox>(&dlg, "desktopShortcutCheck")->isChecked());
    QCOMPARE(Find<QPushButton>(&dlg, "startButton")->text(), QString("Install"));

    // Invalid places keep the radios disabled and Start off.
    TypeFolder(dlg, "relative/path");
    QCOMPARE(dlg.GetFolderState(), FolderState::Invalid);
    QVERIFY(!radio0->isEnabled() && !Find<QPushButton>(&dlg, "startButton")->isEnabled());
    TypeFolder(dlg, "   ");
    QCOMPARE(dlg.GetFolderState(), FolderState::None);
  }

  // Suggestions follow the product until the user types a folder of their own.
  void suggestionsFollowTheProduct() {
    std::filesystem::create_directories(home + "/Quarrix");
    fwtest::WriteFile(home + "/Quarrix_2", "taken");
    CMainDlg dlg(client.get(), fw::UpdaterOptions{}, {});
    auto* edit = Find<QLineEdit>(&dlg, "folderEdit");
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
    QCOMPARE(edit->text(), Q(home + "/Quarrix_3"));
    QCOMPARE(dlg.GetFolderState(), FolderState::Install);
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio1"));
    QCOMPARE(edit->text(), Q(home + "/Tovenly"));
    // Typing takes the folder over: product clicks no longer rewrite it.
    QTest::keyClicks(edit, "X");
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
    QCOMPARE(edit->text(), Q(home + "/TovenlyX"));
    QVERIFY(Find<QRadioButton>(&dlg, "productRadio0")->isChecked());
  }

  void browseStartsAtTheNearestFolderAndSuggestsInside() {
    const std::string other = repo->Tmp() / "downloads";
    fwtest::WriteFile(other + "/file.txt", "x");
    CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "a/b/c"), {});
    std::wstring askedAt;
    fw::SetBrowseForFolderHook([&askedAt](const std::wstring&, const std::wstring& initial) {
      askedAt = initial;
      return std::wstring();
    });
    QTest::mouseClick(Find<QPushButton>(&dlg, "browseButton"), Qt::LeftButton);
    QCOMPARE(askedAt, repo->Tmp().wpath());
    QCOMPARE(Find<QLineEdit>(&dlg, "folderEdit")->text(), Q(repo->Tmp() / "a/b/c"));  // cancelled: unchanged

    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
    fw::SetBrowseForFolderHook(
        [&other](const std::wstring&, const std::wstring&) { return fw::Utf8ToWide(other + "/"); });
    QTest::mouseClick(Find<QPushButton>(&dlg, "browseButton"), Qt::LeftButton);
    QCOMPARE(Find<QLineEdit>(&dlg, "folderEdit")->text(), Q(other + "/Quarrix"));
    QCOMPARE(dlg.GetFolderState(), FolderState::Install);
    QCOMPARE(dlg.GetSuggestionBase(), fw::Utf8ToWide(other));
  }

  // Lists: one read per version and channel, failures logged once, BETA only
  // with beta builds, the remembered version per product, preselection.
  void listsAreReadOnceAndPreselected() {
    repo->Server().AddFault({.match = "Quarrix/app/V4/beta", .times = -1, .status = 500});
    CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {});
    auto* version = Find<QComboBox>(&dlg, "versionCombo");
    auto* build = Find<QComboBox>(&dlg, "buildCombo");
    auto* beta = Find<QCheckBox>(&dlg, "betaCheck");
    auto* config = Find<QComboBox>(&dlg, "machineConfigCombo");
    auto* start = Find<QPushButton>(&dlg, "startButton");
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));

    // V5 first (the server's order), then V4 and the announced V6.
    QCOMPARE(version->count(), 3);
    QCOMPARE(version->itemText(0), QString("V5"));
    QCOMPARE(version->itemText(2), QString("V6 (coming soon)"));
    QCOMPARE(repo->ListingsOf("Quarrix/app/V5/main"), 1);
    QCOMPARE(repo->ListingsOf("Quarrix/app/V5/beta"), 1);
    QCOMPARE(build->count(), 2);
    QCOMPARE(build->currentText(), QString("Quarrix_20240315_101500.zip"));
    QVERIFY(build->isEnabled() && beta->isEnabled());
    // Two configurations: none preselected, Start waits for a choice.
    QCOMPARE(config->itemText(0), QString("[2024-03-15] MachineA"));
    QCOMPARE(config->itemText(1), QString("MachineB"));
    QCOMPARE(config->currentIndex(), -1);
    std::wstring reason;
    QVERIFY(!dlg.CanStart(reason));
    QCOMPARE(reason, std::wstring(L"Select a machine config."));
    QTest::mouseClick(config, Qt::LeftButton);
    config->setCurrentIndex(1);
    emit config->activated(1);
    QVERIFY(start->isEnabled());

    // BETA: the beta build list, single build selected and disabled.
    QTest::mouseClick(beta, Qt::LeftButton);
    QCOMPARE(build->count(), 1);
    QCOMPARE(build->currentText(), QString("Quarrix_20240320_beta.zip"));
    QVERIFY(!build->isEnabled());

    // V4: its beta read fails, which clears BETA and is logged once.
    version->setCurrentIndex(1);
    emit version->activated(1);
    QVERIFY(!beta->isChecked() && !beta->isEnabled());
    QCOMPARE(CountInLog(dlg, L"Could not read the list: "), 1);
    version->setCurrentIndex(0);
    emit version->activated(0);
    version->setCurrentIndex(1);
    emit version->activated(1);
    QCOMPARE(CountInLog(dlg, L"Could not read the list: "), 1);
    QCOMPARE(repo->ListingsOf("Quarrix/app/V5/main"), 1);  // cached
    QCOMPARE(repo->ListingsOf("Quarrix/app/V4/main"), 1);

    // The announced version cannot start.
    version->setCurrentIndex(2);
    emit version->activated(2);
    QVERIFY(!dlg.CanStart(reason));
    QCOMPARE(reason, std::wstring(L"The selected version is not available yet."));

    // The remembered version belongs to the product chosen last.
    version->setCurrentIndex(1);
    emit version->activated(1);
    TypeFolder(dlg, Q(repo->Tmp() / "new/T"));
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio1"));
    QVERIFY(!version->isVisible());  // one version: chosen without being shown
    QCOMPARE(config->currentText(), QString("[2024-01-01] TovConf"));  // the only one, preselected
    QVERIFY(start->isEnabled());
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
    QCOMPARE(version->currentText(), QString("V5"));
  }

  void canStartReasons() {
    const std::string install = repo->MakeInstall("q", "Quarrix");
    CMainDlg dlg(client.get(), OptionsFor(install), {});
    std::wstring reason;
    QVERIFY(dlg.CanStart(reason));
    QVERIFY(reason.empty());
    // The executable vanished after the evaluation.
    std::filesystem::remove(install + "/Quarrix");
    QVERIFY(!dlg.CanStart(reason));
    QCOMPARE(reason, std::wstring(L"Target folder does not contain Quarrix."));
    // A server that cannot be read.
    repo->Server().AddFault({.match = "filelistv2", .times = -1, .status = 500});
    TypeFolder(dlg, Q(repo->Tmp() / "fresh"));
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio1"));
    QVERIFY(!dlg.CanStart(reason));
    QCOMPARE(reason, std::wstring(L"Could not read the list from the server."));
    TypeFolder(dlg, "");
    QVERIFY(!dlg.CanStart(reason));
    QCOMPARE(reason, std::wstring(L"Select a target folder."));
  }

  void autoStartNotPossibleIsLogged() {
    fw::UpdaterOptions options = OptionsFor(repo->Tmp() / "empty", true);
    std::filesystem::create_directories(repo->Tmp() / "empty");
    CMainDlg dlg(client.get(), options, {});
    const QStringList lines = Find<QPlainTextEdit>(&dlg, "logView")->toPlainText().split('\n');
    QCOMPARE(lines.last(), QString("Auto start not possible, waiting: "));
    QTest::qWait(50);
    QVERIFY(!dlg.IsJobRunning());
  }

  void refusedConfirmationChangesNothing() {
    CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {});
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
    auto* config = Find<QComboBox>(&dlg, "machineConfigCombo");
    config->setCurrentIndex(0);
    emit config->activated(0);
    const std::wstring logBefore = fwtest::LogText(dlg);
    fw::TakeMessageBoxRecords();
    fw::SetNextMessageBoxAnswer(MessageAnswer::No);
    QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
    const auto boxes = fw::TakeMessageBoxRecords();
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].caption, std::wstring(L"Confirm"));
    QCOMPARE(boxes[0].text,
             std::wstring(L"Quarrix_20240315_101500.zip\r\nMachineA\r\n\r\nThis version will be "
                          L"installed.\r\nDo you want to continue?"));
    QVERIFY(!dlg.IsJobRunning());
    QCOMPARE(fwtest::LogText(dlg), logBefore);
  }

  // Progress reports: throttled on the worker side, shown as bar and text.
  void progressReportsAndThrottle() {
    CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {});
    auto* text = Find<QLabel>(&dlg, "progressText");
    auto* bar = Find<QProgressBar>(&dlg, "progressBar");
    fw::IJobSink& sink = dlg;
    sink.OnProgress(2, 7, L"Download application", 0, 0);
    sink.OnProgress(2, 7, L"Download application", 100, 47800000);  // within 100 ms: dropped
    QTRY_COMPARE(text->text(), QString("2/7  Download application"));
    QCOMPARE(bar->value(), 142);
    sink.OnProgress(2, 7, L"Download application", 47800000, 47800000);  // completes: delivered
    QTRY_COMPARE(bar->value(), 285);
    sink.OnProgress(3, 7, L"Extract", 0, 0);  // a step start is never dropped
    QTRY_COMPARE(text->text(), QString("3/7  Extract"));
    QCOMPARE(bar->value(), 285);
    QTest::qWait(120);
    sink.OnProgress(3, 7, L"Extract", 120, 845);
    QTRY_COMPARE(text->text(), QString("3/7  Extract   (120/845)"));
    sink.OnProgress(0, 0, L"ignored", 0, 0);
    QTest::qWait(20);
    QCOMPARE(text->text(), QString("3/7  Extract   (120/845)"));
    // Too long for the label: shown with an ellipsis, in full as its tool tip.
    const QString longName = QString("Download application ").repeated(4);
    sink.OnProgress(4, 7, longName.toStdWString(), 0, 0);
    QTRY_COMPARE(text->toolTip(), "4/7  " + longName);
    QVERIFY(text->text().endsWith(QChar(0x2026)));
    QVERIFY(text->fontMetrics().horizontalAdvance(text->text()) <= text->width());
  }

  // The worker's questions and warnings block it until the GUI thread has answered.
  void workerQuestionsBlockUntilAnswered() {
    CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {});
    fw::IJobSink& sink = dlg;
    fw::TakeMessageBoxRecords();
    fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
    fw::SetNextMessageBoxAnswer(MessageAnswer::No);
    fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
    std::atomic<int> answers{-1};
    std::thread worker([&sink, &answers] {
      const bool first = sink.AskYesNo(fw::JobQuestion::ForceClose, L"Force the program to close?");
      const bool second =
          sink.AskYesNo(fw::JobQuestion::ContinueWithoutBackup, L"Continue without a backup?");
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

  // A full update from the window: confirmed, run, closed 1.5 s after success.
  void fullUpdateClosesTheWindow() {
    const std::string install = repo->MakeInstall("Quarrix Designer", "Quarrix");
    CMainDlg dlg(client.get(), OptionsFor(install), {});
    dlg.show();
    Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
    fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
    fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);  // answers an error box, should one come
    QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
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
    QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
    QVERIFY(!dlg.IsJobRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 5000);
    QVERIFY(sinceDone.elapsed() >= 1300);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(fwtest::ReadFile(install + "/data/readme.txt"), std::string("V5 new"));
    const auto boxes = fw::TakeMessageBoxRecords();
    QCOMPARE(boxes.size(), std::size_t{1});  // the confirmation only
  }

  // A full install with a chosen machine configuration; afterwards the folder
  // holds the product and reads as an update.
  void fullInstallThenFolderReadsAsUpdate() {
    const std::string target = repo->Tmp() / "installs/New Quarrix";
    CMainDlg dlg(client.get(), OptionsFor(target), {});
    dlg.show();
    ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
    auto* config = Find<QComboBox>(&dlg, "machineConfigCombo");
    config->setCurrentIndex(1);
    emit config->activated(1);
    Find<QCheckBox>(&dlg, "runWhenFinishedCheck")->setChecked(false);
    Find<QCheckBox>(&dlg, "desktopShortcutCheck")->setChecked(false);
    fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
    fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
    QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
    QVERIFY2(LogHas(dlg, L"Install started - "), qPrintable(Q(fwtest::LogText(dlg))));
    QVERIFY(LogHas(dlg, L"\nDone"));
    QCOMPARE(dlg.GetFolderState(), FolderState::Update);
    QCOMPARE(fwtest::ReadFile(target + "/machine.cfg"), std::string("B"));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 5000);
  }

  // A failing job leaves the window open with the error box, idle again.
  void failedJobShowsTheErrorBoxAndStaysOpen() {
    const std::string install = repo->MakeInstall("q", "Quarrix");
    repo->Server().AddFault({.match = "filemd5.php", .times = -1, .status = 404});
    CMainDlg dlg(client.get(), OptionsFor(install), {});
    dlg.show();
    fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
    fw::SetNextMessageBoxAnswer(MessageAnswer::Ok);
    QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsJobRunning(), 60000);
    QVERIFY(LogHas(dlg, L"The operation did not complete."));
    const auto boxes = fw::TakeMessageBoxRecords();
    QCOMPARE(boxes.size(), std::size_t{2});
    QCOMPARE(boxes[1].text, std::wstring(L"The operation did not complete.\r\nSee the log for details."));
    QCOMPARE(boxes[1].caption, std::wstring(L"Norvik Online Updater"));
    QVERIFY(boxes[1].icon == fw::MessageIcon::Error);
    QTest::qWait(1700);
    QVERIFY(dlg.isVisible());
    QCOMPARE(Find<QPushButton>(&dlg, "closeButton")->text(), QString("Close"));
    QVERIFY(Find<QPushButton>(&dlg, "startButton")->isEnabled());
  }

  // Cancel is asked once; the title bar's close box asks too.
  void cancelIsAskedOnce() {
    const std::string install = repo->MakeInstall("q", "Quarrix");
    repo->Server().AddFault({.match = "Quarrix_20240315", .times = -1, .delayMs = 1500});
    CMainDlg dlg(client.get(), OptionsFor(install), {});
    dlg.show();
    fw::SetNextMessageBoxAnswer(MessageAnswer::Yes);
    QTest::mouseClick(Find<QPushButton>(&dlg, "startButton"), Qt::LeftButton);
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
  }

  void autoStartRunsWithoutQuestion() {
    const std::string install = repo->MakeInstall("q", "Quarrix");
    fw::UpdaterOptions options = OptionsFor(install, true);
    CMainDlg dlg(client.get(), options, {});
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

  // The log view: styles per line, the user's selection goes to the end.
  void logViewStylesAndSelection() {
    CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "x"), {});
    auto* view = Find<QPlainTextEdit>(&dlg, "logView");
    QTextCursor select(view->document());
    select.setPosition(0);
    select.setPosition(3, QTextCursor::KeepAnchor);
    view->setTextCursor(select);
    dlg.AppendLog(L"  Error: broken");
    dlg.AppendLog(L"");
    QVERIFY(!view->textCursor().hasSelection());
    QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
    const QTextBlock errorBlock = view->document()->lastBlock().previous();
    QCOMPARE(errorBlock.text(), QString("  Error: broken"));
    const QTextCharFormat format = errorBlock.begin().fragment().charFormat();
    QCOMPARE(format.foreground().color(), QColor(240, 96, 96));
    QCOMPARE(format.fontWeight(), int(QFont::Bold));
    QCOMPARE(view->palette().color(QPalette::Base), QColor(24, 24, 28));
    // The same lines went to the log file.
    const std::string file = fwtest::ReadFile(repo->Tmp() / "state/Fetchwell/Fetchwell.log");
    QVERIFY(file.find("  Error: broken\n\n") != std::string::npos);
  }
};

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MainDlgTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_main_dlg.moc"
