#include "app/splash_dlg.h"

#include <QApplication>
#include <QLabel>

#include "ui/dialog_units.h"

namespace fw {

CSplashDlg::CSplashDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Norvik Online Updater"));
  const DialogUnits units(font());
  setFixedSize(units.X(220), units.Y(40));
  statusLabel_ = new QLabel(QStringLiteral("Connecting to the update server..."), this);
  statusLabel_->setObjectName(QStringLiteral("statusText"));
  statusLabel_->setGeometry(units.Rect(10, 15, 200, 9));
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

CSplashDlg::~CSplashDlg() = default;

void CSplashDlg::SetStatus(const std::wstring& text) {
  statusLabel_->setText(QString::fromStdWString(text));
  QCoreApplication::processEvents();
}

std::wstring CSplashDlg::Status() const { return statusLabel_->text().toStdWString(); }

}  // namespace fw
