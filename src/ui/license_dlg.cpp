/*
 * Reads the bundled licence notice from a Qt resource and shows it in a fixed-size, read-only
 * dialog. The dialog is laid out in dialog units and has a default Close button.
 */
#include "ui/license_dlg.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "common/text.h"
#include "ui/dialog_units.h"

namespace fw {

std::wstring LoadLicenseText(const QString& resourcePath) {
  QFile file(resourcePath);
  if (!file.open(QIODevice::ReadOnly)) return L"License text not found.";
  QByteArray bytes = file.readAll();
  // The check requires all three bytes of the UTF-8 byte-order mark before removing them.
  if (bytes.size() > 2 && bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  return Utf8ToWide(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

CLicenseDlg::CLicenseDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("licenseDlg"));
  setWindowTitle(QStringLiteral("Licenses"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  const DialogUnits du(font());

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("licenseText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setGeometry(du.Rect(10, 10, 320, 210));

  closeButton_ = new QPushButton(QStringLiteral("Close"), this);
  closeButton_->setObjectName(QStringLiteral("closeButton"));
  closeButton_->setGeometry(du.Rect(280, 228, 50, 15));
  closeButton_->setDefault(true);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

  // Line ends are made Unix-style so CR LF files show plain line breaks. The cursor then returns
  // to the start so the view opens at the top.
  text_->setPlainText(QString::fromStdWString(WithUnixLineEnds(LoadLicenseText())));
  text_->moveCursor(QTextCursor::Start);

  // At 340 by 250 units, the 320-wide text starting at 10 leaves 10 units on the right, and the
  // button ending at 243 leaves 7 below.
  setFixedSize(du.X(340), du.Y(250));
  // The text is shown unselected from its first line; Enter or Esc closes at once.
  closeButton_->setFocus();
}

}  // namespace fw
