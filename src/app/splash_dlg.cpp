/*
 * A start-up status window that stays painted while work blocks. SetStatus processes events after
 * each change. RunBehind runs work on a worker thread while a local event loop keeps the window
 * alive and offers Cancel until the work returns.
 */
#include "app/splash_dlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>

#include "ui/dialog_units.h"

namespace fw {

CSplashDlg::CSplashDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Norvik Online Updater"));
  const DialogUnits units(font());
  statusLabel_ = new QLabel(QStringLiteral("Connecting to the update server..."), this);
  statusLabel_->setObjectName(QStringLiteral("statusText"));
  statusLabel_->setAccessibleName(QStringLiteral("Start-up status"));
  // A long server name or waiting text wraps onto a second line instead of being cut.
  statusLabel_->setWordWrap(true);
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  statusLabel_->setFixedWidth(units.X(200));
  // The label has room for two lines from the start, so a wrapped status does not make the window
  // grow.
  statusLabel_->setMinimumHeight(2 * statusLabel_->fontMetrics().lineSpacing());
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  cancelButton_->setAccessibleName(QStringLiteral("Cancel the connection"));
  // Takes the larger of the dialog-unit height and the style's own hint, so the button text always
  // fits.
  cancelButton_->setFixedSize(units.X(50), std::max(units.Y(14), cancelButton_->sizeHint().height()));
  // Its place is kept while it is hidden, so the window does not change size when it appears.
  QSizePolicy keepPlace = cancelButton_->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  cancelButton_->setSizePolicy(keepPlace);
  cancelButton_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(units.X(10), units.Y(10), units.X(10), units.Y(6));
  layout->addWidget(statusLabel_);
  layout->addWidget(cancelButton_, 0, Qt::AlignHCenter);
  // The window is as large as its text needs, and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    // The button is disabled at the first click, so onCancel runs at most once until ShowCancel
    // enables it again.
    cancelButton_->setEnabled(false);
    if (onCancel_) onCancel_();
  });
}

CSplashDlg::~CSplashDlg() = default;

void CSplashDlg::SetStatus(const std::wstring& text) {
  SetText(text);
  QCoreApplication::processEvents();
}

std::wstring CSplashDlg::Status() const { return statusLabel_->text().toStdWString(); }

void CSplashDlg::SetText(const std::wstring& text) {
  statusLabel_->setText(QString::fromStdWString(text));
  statusLabel_->setToolTip(statusLabel_->text());
}

void CSplashDlg::ShowCancel(std::function<void()> onCancel) {
  onCancel_ = std::move(onCancel);
  cancelButton_->setEnabled(true);
  cancelButton_->show();
}

void CSplashDlg::HideCancel() {
  cancelButton_->hide();
  // Dropping the callback releases what it captured, which may be the caller's locals held by
  // reference.
  onCancel_ = nullptr;
}

void CSplashDlg::RunBehind(const std::function<void()>& work, std::function<void()> onCancel,
                           const std::function<void()>& tick) {
  std::atomic<bool> finished{false};
  ShowCancel(std::move(onCancel));
  // The worker captures locals by reference; the join below keeps them alive until the worker
  // ends.
  std::thread worker([&] {
    work();
    finished = true;
  });
  QEventLoop loop;
  QTimer poll;
  // Each 100 ms timeout either ends the loop once work has finished or calls tick. Work taking 250
  // ms sees tick at about 100 and 200 ms, and the loop ends at about 300 ms.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (finished.load()) {
      loop.quit();
      return;
    }
    tick();
  });
  poll.start(100);
  loop.exec();
  worker.join();
  HideCancel();
}

}  // namespace fw
