#include "app/splash_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "ui/dialog_units.h"

namespace fw {

CSplashDlg::CSplashDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Norvik Online Updater"));
  const DialogUnits units(font());
  setFixedSize(units.X(220), units.Y(56));
  statusLabel_ = new QLabel(QStringLiteral("Connecting to the update server..."), this);
  statusLabel_->setObjectName(QStringLiteral("statusText"));
  statusLabel_->setGeometry(units.Rect(10, 15, 200, 9));
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  cancelButton_->setGeometry(units.Rect(85, 36, 50, 14));
  cancelButton_->hide();
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    cancelButton_->setEnabled(false);
    if (onCancel_) onCancel_();
  });
}

CSplashDlg::~CSplashDlg() = default;

void CSplashDlg::SetStatus(const std::wstring& text) {
  statusLabel_->setText(QString::fromStdWString(text));
  QCoreApplication::processEvents();
}

std::wstring CSplashDlg::Status() const { return statusLabel_->text().toStdWString(); }

void CSplashDlg::SetText(const std::wstring& text) { statusLabel_->setText(QString::fromStdWString(text)); }

void CSplashDlg::ShowCancel(std::function<void()> onCancel) {
  onCancel_ = std::move(onCancel);
  cancelButton_->setEnabled(true);
  cancelButton_->show();
}

void CSplashDlg::HideCancel() {
  cancelButton_->hide();
  onCancel_ = nullptr;
}

}  // namespace fw
