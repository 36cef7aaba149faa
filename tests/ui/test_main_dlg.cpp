// The main window's controls: opening, the folder and its states, the
// lists, the log, the window's size and the names screen readers announce.
#include <QApplication>
#include <QGroupBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTextBlock>
#include <filesystem>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/work_folder.h"
#include "main_dlg_test.h"
#include "ui/browse_folder.h"
#include "ui/message_box.h"
#include "ui/restore_dlg.h"
#include "ui/window_size.h"

using fw::CMainDlg;
using fw::FolderState;
using fw::MessageAnswer;
using fwtest::ClickRadio;
using fwtest::CountInLog;
using fwtest::Find;
using fwtest::OptionsFor;
using fwtest::PressStart;
using fwtest::TypeFolder;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

fw::MainDlgEnvironment MainDlgTest::Environment() {
  fw::MainDlgEnvironment environment;
  environment.clock = [this] { return nowMs; };
  environment.closeDelay = std::chrono::milliseconds(50);
  return environment;
}

std::unique_ptr<CMainDlg> MainDlgTest::Open(const fw::UpdaterOptions& options) {
  return std::make_unique<CMainDlg>(client.get(), options, std::vector<std::wstring>{}, Environment());
}

void MainDlgTest::init() {
  repo = std::make_unique<fwtest::WindowRepo>();
  client = repo->MakeClient();
  home = repo->Tmp() / "home";
  std::filesystem::create_directories(home);
  homeEnv.emplace("HOME", home);
  stateHomeEnv.emplace("XDG_STATE_HOME", repo->Tmp() / "state");
  cacheHomeEnv.emplace("XDG_CACHE_HOME", repo->Tmp() / "cache");
  // One work folder serves the whole test program; a partial download left
  // by a cancelled job must not be resumed against another test's server.
  fw::DeleteFolderTree(fw::JoinPath(fw::GetWorkFolder(), L"packages"));
}

void MainDlgTest::cleanup() {
  fw::ClearMessageBoxAnswers();
  fw::TakeMessageBoxRecords();
  fw::SetBrowseForFolderHook(nullptr);
  fw::SetChooseBackupHook(nullptr);
  client.reset();
  repo.reset();
  cacheHomeEnv.reset();
  stateHomeEnv.reset();
  homeEnv.reset();
}

// Opening: title, first log lines, initial folder and its suggestion base.
void MainDlgTest::opensOnItsOwnFolderWithSuggestionBase() {
  fw::UpdaterOptions options;  // no prog_path: the test binary's folder, which has other content
  options.relaunched = true;
  CMainDlg dlg(client.get(), options, {L"Startup line"}, Environment());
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
void MainDlgTest::folderStatesDriveTheControls() {
  const std::string quarrix = repo->MakeInstall("q", "Quarrix");
  const std::string tovenly = repo->MakeInstall("t", "Tovenly");
  const std::string both = repo->MakeInstall("both", "Quarrix");
  fwtest::WriteFile(both + "/Tovenly", "#!/bin/sh\n", 0755);
  const std::string missing = repo->Tmp() / "new/Quarrix";

  CMainDlg dlg(client.get(), OptionsFor(quarrix), {}, Environment());
  dlg.show();
  auto* radio0 = Find<QRadioButton>(&dlg, "productRadio0");
  auto* radio1 = Find<QRadioButton>(&dlg, "productRadio1");
  auto* logView = Find<QPlainTextEdit>(&dlg, "logView");
  auto* installGroup = Find<QGroupBox>(&dlg, "installGroup");
  QCOMPARE(dlg.GetFolderState(), FolderState::Update);
  QCOMPARE(Find<QLabel>(&dlg, "statusLabel")->text(), QString("Quarrix found \u2192 Update"));
  QVERIFY(radio0->isChecked() && !radio0->isEnabled() && !radio1->isEnabled());
  QVERIFY(!installGroup->isVisible());
  const int logTopForUpdate = logView->geometry().top();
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
  dlg.layout()->activate();
  QVERIFY(logView->geometry().top() > installGroup->geometry().bottom());
  QVERIFY(logTopForUpdate <= installGroup->geometry().top());  // for an update the log covers the options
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
void MainDlgTest::suggestionsFollowTheProduct() {
  std::filesystem::create_directories(home + "/Quarrix");
  fwtest::WriteFile(home + "/Quarrix_2", "taken");
  CMainDlg dlg(client.get(), fw::UpdaterOptions{}, {}, Environment());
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

void MainDlgTest::browseStartsAtTheNearestFolderAndSuggestsInside() {
  const std::string other = repo->Tmp() / "downloads";
  fwtest::WriteFile(other + "/file.txt", "x");
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "a/b/c"), {}, Environment());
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
void MainDlgTest::listsAreReadOnceAndPreselected() {
  repo->Server().AddFault({.match = "Quarrix/app/V4/beta", .times = -1, .status = 500});
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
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

void MainDlgTest::canStartReasons() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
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

void MainDlgTest::autoStartNotPossibleIsLogged() {
  fw::UpdaterOptions options = OptionsFor(repo->Tmp() / "empty", true);
  std::filesystem::create_directories(repo->Tmp() / "empty");
  CMainDlg dlg(client.get(), options, {}, Environment());
  const QStringList lines = Find<QPlainTextEdit>(&dlg, "logView")->toPlainText().split('\n');
  // The reason is told; with someone at the window it waits for them.
  QCOMPARE(lines.last(), QString("Auto start not possible: Select a program."));
  QTest::qWait(50);
  QVERIFY(!dlg.IsJobRunning());
}

void MainDlgTest::refusedConfirmationChangesNothing() {
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
  ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
  auto* config = Find<QComboBox>(&dlg, "machineConfigCombo");
  config->setCurrentIndex(0);
  emit config->activated(0);
  const std::wstring logBefore = fwtest::LogText(dlg);
  fw::TakeMessageBoxRecords();
  fw::SetNextMessageBoxAnswer(MessageAnswer::No);
  PressStart(dlg);
  const auto boxes = fw::TakeMessageBoxRecords();
  QCOMPARE(boxes.size(), std::size_t{1});
  QCOMPARE(boxes[0].caption, std::wstring(L"Confirm"));
  // The question as it always read, then what the install will do.
  const std::wstring question(
      L"Quarrix_20240315_101500.zip\r\nMachineA\r\n\r\nThis version will be "
      L"installed.\r\nDo you want to continue?");
  QVERIFY2(boxes[0].text.starts_with(question + L"\r\n\r\nInstall: V5, build 2024-03-15\r\nDownload: "),
           qPrintable(QString::fromStdWString(boxes[0].text)));
  QVERIFY(boxes[0].text.find(L"Backup") == std::wstring::npos);  // an install backs nothing up
  QVERIFY(!dlg.IsJobRunning());
  QCOMPARE(fwtest::LogText(dlg), logBefore);
}

// The log view: styles per line, the user's selection goes to the end.
void MainDlgTest::logViewStylesAndSelection() {
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "x"), {}, Environment());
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

// The window grows and shrinks with the log taking the difference, keeps
// its size for the next run beside the log, and never opens larger than the
// screen's free area.
void MainDlgTest::resizableWithItsSizeKept() {
  const std::string install = repo->MakeInstall("q", "Quarrix");
  const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
  QSize grown;
  {
    CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
    dlg.show();
    QVERIFY(dlg.minimumSize().width() < dlg.width() || dlg.minimumSizeHint().width() < dlg.width());
    auto* log = Find<QPlainTextEdit>(&dlg, "logView");
    const int logHeight = log->height();
    grown =
        QSize(std::min(dlg.width() + 60, available.width()), std::min(dlg.height() + 80, available.height()));
    dlg.resize(grown);
    QApplication::processEvents();
    QCOMPARE(dlg.size(), grown);
    QVERIFY(log->height() > logHeight);
    QTest::mouseClick(Find<QPushButton>(&dlg, "closeButton"), Qt::LeftButton);
  }
  const std::wstring sizeFile = fw::WindowSizePath({});
  QCOMPARE(sizeFile, fw::Utf8ToWide(repo->Tmp() / "state/Fetchwell/window-size"));
  const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
  QCOMPARE(fw::ReadWindowSize(sizeFile, scale).value_or(QSize()), grown);
  // Kept for this scale factor only: another one opens at its own size.
  QVERIFY(!fw::ReadWindowSize(sizeFile, scale * 2).has_value());
  {
    CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
    QCOMPARE(dlg.size(), grown);
  }
  // A kept size larger than the screen is brought within it.
  fw::WriteWindowSize(sizeFile, scale, available + QSize(400, 400));
  CMainDlg dlg(client.get(), OptionsFor(install), {}, Environment());
  QVERIFY(dlg.width() <= available.width() && dlg.height() <= available.height());
}

// Every control a user works with has a name a screen reader can announce.
void MainDlgTest::controlsHaveAccessibleNames() {
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
  const char* names[] = {
      "folderEdit",  "browseButton", "productRadio0",      "productRadio1",        "versionCombo",
      "betaCheck",   "buildCombo",   "machineConfigCombo", "desktopShortcutCheck", "logView",
      "progressBar", "progressText", "licensesButton",     "restoreButton",        "runWhenFinishedCheck",
      "startButton", "closeButton",  "statusLabel"};
  for (const char* name : names) {
    QWidget* widget = Find<QWidget>(&dlg, name);
    QVERIFY2(widget != nullptr, name);
    QVERIFY2(!widget->accessibleName().isEmpty(), name);
  }
  QCOMPARE(Find<QWidget>(&dlg, "productRadio0")->accessibleName(), QString("Program: Quarrix Designer"));
  QCOMPARE(Find<QWidget>(&dlg, "startButton")->accessibleName(), QString("Install"));
}

// A 1280x900 screen at scale factor 2 leaves 640x450 device-independent
// pixels: the window in its fullest state (install options shown) fits,
// and the longest folder text wraps within its label instead of losing words.
void MainDlgTest::fitsAHalvedScreenWithTextsWhole() {
  const std::string crowded = repo->Tmp() / "Downloads with other content";
  fwtest::WriteFile(crowded + "/notes.txt", "x");
  CMainDlg dlg(client.get(), OptionsFor(repo->Tmp() / "new/Q"), {}, Environment());
  dlg.show();
  ClickRadio(Find<QRadioButton>(&dlg, "productRadio0"));
  QCOMPARE(dlg.GetFolderState(), FolderState::Install);
  const QSize smallest = dlg.minimumSizeHint();
  QVERIFY2(smallest.width() <= 640 && smallest.height() <= 450,
           qPrintable(QString("%1x%2").arg(smallest.width()).arg(smallest.height())));
  dlg.resize(smallest);
  TypeFolder(dlg, Q(crowded));
  QCOMPARE(dlg.GetFolderState(), FolderState::Invalid);
  QApplication::processEvents();
  auto* status = Find<QLabel>(&dlg, "statusLabel");
  QCOMPARE(status->text().toStdWString(), dlg.GetStatusText());
  QVERIFY(status->heightForWidth(status->width()) <= status->height());
  QVERIFY(Find<QPushButton>(&dlg, "closeButton")->geometry().bottom() < dlg.height());
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MainDlgTest test;
  return QTest::qExec(&test, argc, argv);
}
