#pragma once
// The "Licenses..." window: the notice about the software Fetchwell contains.

#include <QDialog>
#include <QString>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace fw {

// The notice from the program's resources as text; a leading UTF-8
// byte-order mark is dropped. "License text not found." when the resource
// is missing or unreadable.
std::wstring LoadLicenseText(const QString& resourcePath = QStringLiteral(":/fetchwell/licenses.txt"));

class CLicenseDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CLicenseDlg(QWidget* parent = nullptr);

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* closeButton_ = nullptr;
};

}  // namespace fw
