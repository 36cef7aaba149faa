// CMainDlg: controls, opening the window and its size. Drawing the model's
// view and the user's acts are in main_dlg_view.cpp, jobs in main_dlg_job.cpp.
#include "ui/main_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "choice/window_decisions.h"
#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "jobs/update_job.h"
#include "net/http_client.h"
#include "startup/log_file.h"
#include "ui/dialog_units.h"
#include "ui/license_dlg.h"
#include "ui/log_view.h"
#include "ui/wait_cursor.h"
#include "ui/window_size.h"

namespace fw {
namespace {

// The window's first size, in the dialog units of its original arrangement
// (with a row more for the folder's status line); the layouts then place the
// controls, and the user may resize it.
constexpr int kDialogWidthUnits = 350;
constexpr int kDialogHeightUnits = 296;
// The log keeps at least this many lines when the window is made small.
constexpr int kLogMinimumLines = 4;

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QWidget* Named(QWidget* widget, const char* objectName, const QString& accessibleName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setAccessibleName(accessibleName);
  return widget;
}

}  // namespace

CMainDlg::CMainDlg(HttpClient* client, UpdaterOptions opts, std::vector<std::wstring> lines,
                   MainDlgEnvironment env)
    : QDialog(nullptr),
      httpClient(client),
      options(std::move(opts)),
      startupLines(std::move(lines)),
      environment(std::move(env)),
      model(
          *client, [this](const std::wstring& line) { AppendLog(line); },
          [](const std::function<void()>& work) {
            const WaitCursor waitCursor;
            work();
          },
          WindowPreferences{environment.settings.channel == ReleaseChannel::Beta,
                            environment.settings.version, environment.settings.build}) {
  setObjectName(QStringLiteral("mainDlg"));
  setWindowIcon(QIcon(QStringLiteral(":/fetchwell/fetchwell.png")));
  dispatcher = std::make_unique<QtUiDispatcher>();
  runner = std::make_unique<JobRunner>(static_cast<IJobView&>(*this), *dispatcher, environment.clock);
  startCheck = std::make_unique<BackgroundWork>(*dispatcher);
  logFile = std::make_unique<LogFile>(LogFile::DefaultPath());
  CreateControls();
  NameControls();
  PlaceWindow();
  OnInitDialog();
}

CMainDlg::~CMainDlg() {
  // The runner stops a job that still runs; its reports must not reach a half-destroyed window.
  runner.reset();
  // A check still under way is waited for; its end is not shown.
  startCheck.reset();
  httpClient->SetReleaseReport({});
  logView->SetLogFile(nullptr);
}

std::uint64_t CMainDlg::NowMs() const {
  if (environment.clock) return environment.clock();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void CMainDlg::CreateControls() {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  // Created in the order of the tab chain.
  auto* folderCaption = new QLabel(QStringLiteral("&Target folder"), this);
  folderEdit = new QLineEdit(this);
  folderCaption->setBuddy(folderEdit);
  browseButton = new QPushButton(QStringLiteral("Browse..."), this);
  browseButton->setAutoDefault(false);
  statusLabel = new QLabel(this);
  // The longest texts (a folder with other content) take two lines, never a cut word.
  statusLabel->setWordWrap(true);
  statusLabel->setMinimumHeight(2 * statusLabel->fontMetrics().lineSpacing());
  statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* programCaption = new QLabel(QStringLiteral("Program"), this);
  productRadio[0] = new QRadioButton(QStringLiteral("Quarrix"), this);
  productRadio[1] = new QRadioButton(QStringLiteral("Tovenly"), this);
  for (QRadioButton* radio : productRadio) {
    // The window decides which one is set; none may be, which exclusive radios cannot show.
    radio->setAutoExclusive(false);
  }

  versionLabel = new QLabel(QStringLiteral("&Version"), this);
  versionCombo = new QComboBox(this);
  versionLabel->setBuddy(versionCombo);
  betaCheck = new QCheckBox(QStringLiteral("BETA"), this);

  buildGroup = new QGroupBox(QStringLiteral("Application build"), this);
  buildCombo = new QComboBox(buildGroup);
  auto* buildLayout = new QVBoxLayout(buildGroup);
  buildLayout->addWidget(buildCombo);

  installGroup = new QGroupBox(QStringLiteral("Install options"), this);
  machineConfigLabel = new QLabel(QStringLiteral("&Machine config"), installGroup);
  machineConfigCombo = new QComboBox(installGroup);
  machineConfigLabel->setBuddy(machineConfigCombo);
  desktopShortcutCheck = new QCheckBox(QStringLiteral("Desktop shortcut"), installGroup);
  auto* installLayout = new QHBoxLayout(installGroup);
  installLayout->addWidget(machineConfigLabel);
  installLayout->addWidget(machineConfigCombo, 1);
  installLayout->addSpacing(fontMetrics().averageCharWidth() * 2);
  installLayout->addWidget(desktopShortcutCheck);

  logView = new CLogView(this);
  logView->SetLogFile(logFile.get());
  logView->setMinimumHeight(kLogMinimumLines * logView->fontMetrics().lineSpacing());

  progressBar = new QProgressBar(this);
  // The bar carries the one percentage the window shows (set per report).
  progressBar->setTextVisible(true);
  progressBar->setFormat(QString());
  progressText = new QLabel(this);
  // Shown only during a job; its row keeps its height so the window does not jump.
  QSizePolicy keepRow = progressText->sizePolicy();
  keepRow.setRetainSizeWhenHidden(true);
  keepRow.setHorizontalPolicy(QSizePolicy::Ignored);
  progressText->setSizePolicy(keepRow);

  licensesButton = new QPushButton(QStringLiteral("Licenses..."), this);
  licensesButton->setAutoDefault(false);
  restoreButton = new QPushButton(QStringLiteral("Restore..."), this);
  restoreButton->setAutoDefault(false);
  runWhenFinishedCheck = new QCheckBox(QStringLiteral("Run program when finished"), this);
  startButton = new QPushButton(QStringLiteral("Start"), this);
  startButton->setDefault(true);
  closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setAutoDefault(false);

  auto* top = new QGridLayout;
  top->setColumnStretch(1, 1);
  // The captions' column: their widest text and a character's room, since a
  // label's own hint can fall a pixel short and cut its last letter.
  int captionWidth = 0;
  for (const QLabel* caption : {folderCaption, programCaption, versionLabel}) {
    captionWidth = std::max(captionWidth, caption->sizeHint().width());
  }
  top->setColumnMinimumWidth(0, captionWidth + fontMetrics().averageCharWidth());
  top->addWidget(folderCaption, 0, 0);
  top->addWidget(folderEdit, 0, 1);
  top->addWidget(browseButton, 0, 2);
  top->addWidget(statusLabel, 1, 1, 1, 2);
  top->addWidget(programCaption, 2, 0);
  auto* radios = new QHBoxLayout;
  radios->addWidget(productRadio[0]);
  radios->addWidget(productRadio[1]);
  radios->addStretch(1);
  top->addLayout(radios, 2, 1, 1, 2);
  top->addWidget(versionLabel, 3, 0);
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(versionCombo);
  versionRow->addWidget(betaCheck);
  versionRow->addStretch(1);
  top->addLayout(versionRow, 3, 1, 1, 2);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(licensesButton);
  buttons->addWidget(restoreButton);
  buttons->addWidget(runWhenFinishedCheck);
  buttons->addStretch(1);
  buttons->addWidget(startButton);
  buttons->addWidget(closeButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buildGroup);
  layout->addWidget(installGroup);
  // Hidden install options leave their place to the log, which takes all the window's growth.
  layout->addWidget(logView, 1);
  layout->addWidget(progressBar);
  layout->addWidget(progressText);
  layout->addLayout(buttons);

  closeTimer = new QTimer(this);
  closeTimer->setSingleShot(true);
  closeTimer->setInterval(static_cast<int>(environment.closeDelay.count()));
  connect(closeTimer, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });

  connect(browseButton, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(licensesButton, &QPushButton::clicked, this, [this] { OnLicenses(); });
  connect(restoreButton, &QPushButton::clicked, this, [this] { OnRestore(); });
  connect(folderEdit, &QLineEdit::textChanged, this, [this] { OnFolderChanged(); });
  connect(productRadio[0], &QRadioButton::clicked, this, [this] { OnProductClicked(0); });
  connect(productRadio[1], &QRadioButton::clicked, this, [this] { OnProductClicked(1); });
  // activated: only the user's choices, not the window's own refills.
  connect(versionCombo, &QComboBox::activated, this, [this] { OnVersionChanged(); });
  connect(betaCheck, &QCheckBox::clicked, this, [this] { OnBetaClicked(); });
  connect(buildCombo, &QComboBox::activated, this, [this] { OnBuildChanged(); });
  connect(machineConfigCombo, &QComboBox::activated, this, [this] { OnConfigChanged(); });
  // The boxes' state is the job's choice, however it was set.
  connect(desktopShortcutCheck, &QCheckBox::toggled, this, [this](bool on) { model.SetDesktopShortcut(on); });
  connect(runWhenFinishedCheck, &QCheckBox::toggled, this, [this](bool on) { model.SetRunWhenFinished(on); });
  connect(startButton, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(closeButton, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CMainDlg::NameControls() {
  // Object names for tests and tools, accessible names for screen readers.
  Named(folderEdit, "folderEdit", QStringLiteral("Target folder"));
  Named(browseButton, "browseButton", QStringLiteral("Browse for the target folder"));
  Named(statusLabel, "statusLabel", QStringLiteral("Target folder status"));
  Named(productRadio[0], "productRadio0", QStringLiteral("Program: first product"));
  Named(productRadio[1], "productRadio1", QStringLiteral("Program: second product"));
  Named(versionLabel, "versionLabel", QStringLiteral("Version"));
  Named(versionCombo, "versionCombo", QStringLiteral("Version"));
  Named(betaCheck, "betaCheck", QStringLiteral("Beta channel"));
  Named(buildGroup, "buildGroup", QStringLiteral("Application build"));
  Named(buildCombo, "buildCombo", QStringLiteral("Application build"));
  Named(installGroup, "installGroup", QStringLiteral("Install options"));
  Named(machineConfigLabel, "machineConfigLabel", QStringLiteral("Machine config"));
  Named(machineConfigCombo, "machineConfigCombo", QStringLiteral("Machine config"));
  Named(desktopShortcutCheck, "desktopShortcutCheck", QStringLiteral("Desktop shortcut"));
  logView->setAccessibleName(QStringLiteral("Log"));
  Named(progressBar, "progressBar", QStringLiteral("Job progress"));
  Named(progressText, "progressText", QStringLiteral("Job progress text"));
  Named(licensesButton, "licensesButton", QStringLiteral("Licenses"));
  Named(restoreButton, "restoreButton", QStringLiteral("Restore a backup"));
  Named(runWhenFinishedCheck, "runWhenFinishedCheck", QStringLiteral("Run program when finished"));
  Named(startButton, "startButton", QStringLiteral("Start"));
  Named(closeButton, "closeButton", QStringLiteral("Close"));
  restoreButton->setToolTip(QStringLiteral("Bring the folder back to one of the backups beside it"));
}

double CMainDlg::ScaleFactor() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

void CMainDlg::PlaceWindow() {
  const DialogUnits du(font());
  QSize size(du.X(kDialogWidthUnits), du.Y(kDialogHeightUnits));
  if (const std::optional<QSize> kept =
          ReadWindowSize(WindowSizePath(environment.stateFolder), ScaleFactor())) {
    size = *kept;
  }
  // Until the window manager has framed the window, its frame is estimated
  // from the style: a title bar and a border around it.
  const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) * 2;
  const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  FitIntoWorkArea({size.width(), size.height()}, {border, titleBar + border, border, border});
}

void CMainDlg::FitIntoWorkArea(PixelSize wanted, FrameMargins frame) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize minimum = minimumSizeHint();
  if (screen == nullptr) {
    resize(QSize(wanted.width, wanted.height).expandedTo(minimum));
    return;
  }
  // Never larger than the screen's free area with the frame counted (a
  // scale factor of 2 on a small screen leaves little of it), never smaller
  // than the controls need.
  const QRect available = screen->availableGeometry();
  const PixelRect place =
      FitWindowToWorkArea(wanted, {minimum.width(), minimum.height()}, frame,
                          {available.x(), available.y(), available.width(), available.height()});
  resize(place.width, place.height);
  move(place.x - frame.left, place.y - frame.top);
}

void CMainDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QTimer::singleShot(0, this, [this] { KeepFrameOnScreen(); });
}

void CMainDlg::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  // The window manager frames and places the window after it is shown.
  if (isVisible()) QTimer::singleShot(0, this, [this] { KeepFrameOnScreen(); });
}

void CMainDlg::KeepFrameOnScreen() {
  // The real frame is known once the window manager has framed the window:
  // a window that does not fit with it is fitted again (a few times at most,
  // should the window manager not do as asked).
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || frameRefits_ >= 3) return;
  const QRect outer = frameGeometry();
  if (screen->availableGeometry().contains(outer)) return;
  const QRect inner = geometry();
  ++frameRefits_;
  FitIntoWorkArea({width(), height()}, {inner.left() - outer.left(), inner.top() - outer.top(),
                                        outer.right() - inner.right(), outer.bottom() - inner.bottom()});
}

void CMainDlg::done(int result) {
  if (startCheck->IsRunning()) closedWhileChecking = true;
  if (isVisible()) WriteWindowSize(WindowSizePath(environment.stateFolder), ScaleFactor(), size());
  QDialog::done(result);
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The progress line is fitted to the label's width, which has just changed.
  if (!progressFullText.empty()) ShowProgressText(progressFullText);
}

void CMainDlg::OnInitDialog() {
  setWindowTitle(Q(MainWindowTitle()));
  progressBar->setRange(0, 1000);
  progressBar->setValue(0);

  const std::vector<ProductInfo>& products = httpClient->Products();
  for (std::size_t i = 0; i < 2; ++i) {
    if (i < products.size()) {
      productRadio[i]->setText(Q(products[i].displayName));
      productRadio[i]->setAccessibleName(QStringLiteral("Program: ") + Q(products[i].displayName));
    } else {
      productRadio[i]->hide();
    }
  }

  for (const std::wstring& line : OpeningLogLines(*httpClient, options.relaunched, startupLines)) {
    AppendLog(line);
  }
  // Builds the signed release leaves out are found while the lists are read;
  // a queued call keeps the log on this thread whichever thread finds one.
  httpClient->SetReleaseReport([this](ReleaseFinding, const std::wstring& line) {
    QMetaObject::invokeMethod(
        this, [this, line] { AppendLog(line); }, Qt::QueuedConnection);
  });

  // New installs beside other content are suggested under the home folder.
  model.Open(options.progPath, GetParentFolder(GetModulePath()), GetHomeFolder());
  UpdateControls();

  if (!options.autoRun && model.WayBackOfInstalled().kind == WayBackKind::RestoreBackup) {
    // A bad build with a good one in a backup: the way back is offered at once.
    QMetaObject::invokeMethod(
        this, [this] { StartWayBackRestore(true); }, Qt::QueuedConnection);
  }
  if (options.autoRun) {
    const AutoStartDecision start =
        DecideAutoStart(model.Choice(), model.Installed(), &model.WayBackOfInstalled());
    if (start.action == AutoStartDecision::Action::Start) {
      QMetaObject::invokeMethod(
          this, [this] { OnOK(); }, Qt::QueuedConnection);
    } else if (start.action == AutoStartDecision::Action::UpToDate) {
      // A current installation is left alone: no download, backup or start.
      AppendLog(start.line);
      exitCode = static_cast<int>(WindowExit::Done);
      QMetaObject::invokeMethod(
          this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
    } else if (start.action == AutoStartDecision::Action::WayBack) {
      AppendLog(start.line);
      QMetaObject::invokeMethod(
          this, [this] { StartWayBackRestore(false); }, Qt::QueuedConnection);
    } else {
      AppendLog(start.line);
      if (environment.windowUnseen) {
        exitCode = static_cast<int>(WindowExit::Failed);
        QMetaObject::invokeMethod(
            this, [this] { done(QDialog::Rejected); }, Qt::QueuedConnection);
      }
    }
  }
}

void CMainDlg::AppendLog(const std::wstring& line) { logView->AppendLine(line); }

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
