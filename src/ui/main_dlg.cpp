// CMainDlg: controls, opening the window, and the one routine that makes the
// controls follow the state. Folder, lists and jobs are in main_dlg_*.cpp.
#include "ui/main_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>

#include "app/log_file.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/update_job.h"
#include "net/http_client.h"
#include "ui/dialog_units.h"
#include "ui/license_dlg.h"
#include "ui/log_view.h"

namespace fw {
namespace {

// Everything below the folder row sits this much lower than in the original
// arrangement, to make room for the folder's status line.
constexpr int kStatusRowUnits = 10;
constexpr int kDialogWidthUnits = 350;
constexpr int kDialogHeightUnits = 286 + kStatusRowUnits;

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

CMainDlg::CMainDlg(HttpClient* client, UpdaterOptions opts, std::vector<std::wstring> lines, QWidget* parent)
    : QDialog(parent), httpClient(client), options(std::move(opts)), startupLines(std::move(lines)) {
  setObjectName(QStringLiteral("mainDlg"));
  setWindowIcon(QIcon(QStringLiteral(":/fetchwell/fetchwell.png")));
  logFile = std::make_unique<LogFile>(LogFile::DefaultPath());
  CreateControls();
  OnInitDialog();
}

CMainDlg::~CMainDlg() {
  if (workerThread) {
    // Only an abnormal end gets here with a job still running: stop it, and
    // keep answering its blocking questions until it has ended.
    closing = true;
    if (job) job->cancelRequested.exchange(true);
    while (!workerFinished) {
      QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    workerThread->join();
    workerThread.reset();
  }
  job.reset();
  logView->SetLogFile(nullptr);
}

void CMainDlg::CreateControls() {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  const DialogUnits du(font());
  const int s = kStatusRowUnits;
  // Drop-down lists keep the height their style needs.
  auto placeCombo = [&du](QComboBox* combo, int left, int top, int width) {
    combo->setGeometry(du.X(left), du.Y(top), du.X(width), std::max(du.Y(14), combo->sizeHint().height()));
  };
  auto named = [](QWidget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };

  // Created in the order of the tab chain.
  auto* folderCaption = new QLabel(QStringLiteral("Target folder"), this);
  folderCaption->setGeometry(du.Rect(10, 12, 55, 8));
  folderEdit = new QLineEdit(this);
  named(folderEdit, "folderEdit");
  folderEdit->setGeometry(du.X(68), du.Y(10), du.X(220), std::max(du.Y(13), folderEdit->sizeHint().height()));
  browseButton = new QPushButton(QStringLiteral("Browse..."), this);
  named(browseButton, "browseButton");
  browseButton->setAutoDefault(false);
  browseButton->setGeometry(du.Rect(292, 9, 48, 15));
  statusLabel = new QLabel(this);
  named(statusLabel, "statusLabel");
  statusLabel->setGeometry(du.Rect(68, 25, 272, 9));

  auto* programCaption = new QLabel(QStringLiteral("Program"), this);
  programCaption->setGeometry(du.Rect(10, 31 + s, 55, 8));
  productRadio[0] = new QRadioButton(QStringLiteral("Quarrix"), this);
  named(productRadio[0], "productRadio0");
  productRadio[0]->setGeometry(du.Rect(68, 30 + s, 90, 10));
  productRadio[1] = new QRadioButton(QStringLiteral("Tovenly"), this);
  named(productRadio[1], "productRadio1");
  productRadio[1]->setGeometry(du.Rect(163, 30 + s, 90, 10));
  for (QRadioButton* radio : productRadio) {
    // The window decides which one is set; none may be, which exclusive radios cannot show.
    radio->setAutoExclusive(false);
  }

  versionLabel = new QLabel(QStringLiteral("Version"), this);
  named(versionLabel, "versionLabel");
  versionLabel->setGeometry(du.Rect(10, 47 + s, 55, 8));
  versionCombo = new QComboBox(this);
  named(versionCombo, "versionCombo");
  placeCombo(versionCombo, 68, 45 + s, 90);
  betaCheck = new QCheckBox(QStringLiteral("BETA"), this);
  named(betaCheck, "betaCheck");
  betaCheck->setGeometry(du.Rect(168, 47 + s, 60, 10));

  buildGroup = new QGroupBox(QStringLiteral("Application build"), this);
  named(buildGroup, "buildGroup");
  buildGroup->setGeometry(du.Rect(10, 61 + s, 330, 32));
  buildCombo = new QComboBox(this);
  named(buildCombo, "buildCombo");
  placeCombo(buildCombo, 18, 74 + s, 315);

  installGroup = new QGroupBox(QStringLiteral("Install options"), this);
  named(installGroup, "installGroup");
  installGroup->setGeometry(du.Rect(10, 96 + s, 330, 30));
  machineConfigLabel = new QLabel(QStringLiteral("Machine config"), this);
  named(machineConfigLabel, "machineConfigLabel");
  machineConfigLabel->setGeometry(du.Rect(18, 110 + s, 55, 8));
  machineConfigCombo = new QComboBox(this);
  named(machineConfigCombo, "machineConfigCombo");
  placeCombo(machineConfigCombo, 75, 108 + s, 150);
  desktopShortcutCheck = new QCheckBox(QStringLiteral("Desktop shortcut"), this);
  named(desktopShortcutCheck, "desktopShortcutCheck");
  desktopShortcutCheck->setGeometry(du.Rect(235, 109 + s, 100, 10));

  logView = new CLogView(this);
  logView->setGeometry(du.Rect(10, 130 + s, 330, 118));
  logView->SetLogFile(logFile.get());

  progressBar = new QProgressBar(this);
  named(progressBar, "progressBar");
  progressBar->setTextVisible(false);
  progressBar->setGeometry(du.Rect(10, 252 + s, 330, 10));
  progressText = new QLabel(this);
  named(progressText, "progressText");
  progressText->setGeometry(du.Rect(72, 269 + s, 158, 9));

  licensesButton = new QPushButton(QStringLiteral("Licenses..."), this);
  named(licensesButton, "licensesButton");
  licensesButton->setAutoDefault(false);
  licensesButton->setGeometry(du.Rect(10, 266 + s, 55, 15));
  runWhenFinishedCheck = new QCheckBox(QStringLiteral("Run program when finished"), this);
  named(runWhenFinishedCheck, "runWhenFinishedCheck");
  runWhenFinishedCheck->setGeometry(du.Rect(120, 269 + s, 110, 10));
  startButton = new QPushButton(QStringLiteral("Start"), this);
  named(startButton, "startButton");
  startButton->setDefault(true);
  startButton->setGeometry(du.Rect(234, 266 + s, 50, 15));
  closeButton = new QPushButton(QStringLiteral("Close"), this);
  named(closeButton, "closeButton");
  closeButton->setAutoDefault(false);
  closeButton->setGeometry(du.Rect(290, 266 + s, 50, 15));

  closeTimer = new QTimer(this);
  closeTimer->setSingleShot(true);
  closeTimer->setInterval(1500);
  connect(closeTimer, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });

  connect(browseButton, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(licensesButton, &QPushButton::clicked, this, [this] { OnLicenses(); });
  connect(folderEdit, &QLineEdit::textChanged, this, [this] { OnFolderChanged(); });
  connect(productRadio[0], &QRadioButton::clicked, this, [this] { SelectProduct(0); });
  connect(productRadio[1], &QRadioButton::clicked, this, [this] { SelectProduct(1); });
  // activated: only the user's choices, not the window's own refills.
  connect(versionCombo, &QComboBox::activated, this, [this] { OnVersionChanged(); });
  connect(betaCheck, &QCheckBox::clicked, this, [this] { OnBetaClicked(); });
  connect(buildCombo, &QComboBox::activated, this, [this] { OnListChanged(); });
  connect(machineConfigCombo, &QComboBox::activated, this, [this] { OnListChanged(); });
  connect(startButton, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(closeButton, &QPushButton::clicked, this, [this] { OnCancel(); });

  setFixedSize(du.X(kDialogWidthUnits), du.Y(kDialogHeightUnits));
}

void CMainDlg::OnInitDialog() {
  setWindowTitle(Q(FormatText(L"Norvik Online Updater 2.0  (Build %s)%s", Utf8ToWide(__DATE__), L"")));
  progressBar->setRange(0, 1000);
  progressBar->setValue(0);
  desktopShortcutCheck->setChecked(true);
  runWhenFinishedCheck->setChecked(true);

  logRectNormal = logView->geometry();
  logRectExpanded = logRectNormal;
  logRectExpanded.setTop(installGroup->geometry().top());

  const std::vector<ProductInfo>& products = httpClient->Products();
  for (std::size_t i = 0; i < 2; ++i) {
    if (i < products.size()) {
      productRadio[i]->setText(Q(products[i].displayName));
    } else {
      productRadio[i]->hide();
    }
  }

  const std::vector<ServerEntry>& servers = httpClient->Servers();
  const int current = httpClient->CurrentServer();
  if (current >= 0 && static_cast<std::size_t>(current) < servers.size()) {
    const ServerEntry& server = servers[static_cast<std::size_t>(current)];
    AppendLog(L"Server: " + server.label + L" (" + server.url + L")");
  }
  if (options.relaunched) AppendLog(L"Running the latest updater.");
  for (const std::wstring& line : startupLines) AppendLog(line);

  std::wstring initialFolder =
      !options.progPath.empty() ? options.progPath : GetParentFolder(GetModulePath());
  bool holdsProduct = false;
  for (const ProductInfo& product : products) {
    if (FileExists(JoinPath(initialFolder, product.exeName))) holdsProduct = true;
  }
  // A folder with other content (a downloads folder, say) is no install
  // target; new installs are suggested under the home folder instead.
  if (!holdsProduct && FolderExists(initialFolder) && !IsFolderEmpty(initialFolder)) {
    suggestionBase = GetHomeFolder();
    initialFolder.clear();
  }
  WriteFolderField(initialFolder);

  if (options.autoRun) {
    std::wstring reason;
    if (folderState == FolderState::Update && CanStart(reason)) {
      QMetaObject::invokeMethod(
          this, [this] { OnOK(); }, Qt::QueuedConnection);
    } else {
      AppendLog(L"Auto start not possible, waiting: " + reason);
    }
  }
}

void CMainDlg::AppendLog(const std::wstring& line) { logView->AppendLine(line); }

void CMainDlg::UpdateControls() {
  const bool idle = !jobRunning;
  const bool install = folderState == FolderState::Install;
  const ProductInfo* product = SelectedProductInfo();
  const PackageLists* lists = GetSelectedPackageLists();

  folderEdit->setEnabled(idle);
  browseButton->setEnabled(idle);
  for (QRadioButton* radio : productRadio) {
    radio->setEnabled(idle && !productFixed && folderState != FolderState::Invalid);
  }
  versionCombo->setEnabled(idle && product != nullptr && product->versions.size() >= 2);
  betaCheck->setEnabled(idle && IsBetaOffered());
  buildCombo->setEnabled(idle && lists != nullptr && lists->builds.size() >= 2);

  installGroup->setVisible(install);
  machineConfigLabel->setVisible(install);
  machineConfigCombo->setVisible(install);
  desktopShortcutCheck->setVisible(install);
  const QRect& logRect = install ? logRectNormal : logRectExpanded;
  if (logView->geometry() != logRect) logView->setGeometry(logRect);

  machineConfigCombo->setEnabled(idle && install && lists != nullptr && !lists->configs.empty());
  desktopShortcutCheck->setEnabled(idle && install);
  progressText->setVisible(jobRunning);
  runWhenFinishedCheck->setEnabled(idle);
  runWhenFinishedCheck->setVisible(idle);

  std::wstring reason;
  startButton->setEnabled(idle && CanStart(reason));
  startButton->setText(install ? QStringLiteral("Install") : QStringLiteral("Update"));
  closeButton->setText(jobRunning ? QStringLiteral("Cancel") : QStringLiteral("Close"));

  statusLabel->setText(Q(statusText));
  statusLabel->setToolTip(Q(statusText));
  statusLabel->setStyleSheet(folderState == FolderState::Invalid ? QStringLiteral("color: #b03030;")
                                                                 : QString());
}

void CMainDlg::accept() { OnOK(); }

void CMainDlg::reject() { OnCancel(); }

void CMainDlg::closeEvent(QCloseEvent* event) {
  // The title bar's close box is a cancel request like Esc.
  event->ignore();
  OnCancel();
}

void CMainDlg::OnLicenses() {
  CLicenseDlg dialog(this);
  dialog.exec();
}

}  // namespace fw
